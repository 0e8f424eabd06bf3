#include "core/sensor_probe.h"

namespace orvo::core::sensor_probe {

// TEMPORARY until the sensor bridge is merged.
common::Json capture_sensor_helper() {
  return common::Json{{"ok", false}, {"error", "sem ponte"}, {"note", HELPER_UNAVAILABLE_NOTE}};
}

}  // namespace orvo::core::sensor_probe
