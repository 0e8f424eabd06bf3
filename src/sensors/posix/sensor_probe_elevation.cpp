// No elevation prompt here: the sensor sources of this system need no administrator rights, so
// the capture tool never asks (its administrator test answers true).
#include "sensors/sensor_probe_elevation.h"

namespace orvo::sensors::sensor_probe {

bool shell_run_elevated(const std::filesystem::path&, const std::string&,
                        const std::filesystem::path&) {
  return false;
}

}  // namespace orvo::sensors::sensor_probe
