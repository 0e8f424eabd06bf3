// The graphics card's temperature and power as a worker process can read them without a sensor
// bridge of its own (a second bridge would end the main process's sensor helper): on Linux the
// card's kernel sensor chips (amdgpu, i915, xe and the other graphics drivers), on Windows the
// reading LibreHardwareMonitor publishes when it runs. Starts no program; thread-safe.
#pragma once

#include <filesystem>
#include <optional>

#include "common/json.h"

namespace orvo::sensors {

struct GpuSensorReading {
  std::optional<double> temperature_c;
  std::optional<double> power_w;
  bool operator==(const GpuSensorReading&) const = default;
};

// This machine's reading; absent values where there is none.
GpuSensorReading read_gpu_sensors();

namespace detail {

// The graphics chips under an hwmon root: the hottest of their first temperatures (a card's edge
// or package reading, never its memory or hot spot when it has those), and the power of the chip
// that gave it.
GpuSensorReading read_hwmon_gpu(const std::filesystem::path& root);
// The GPU figures of a sensor payload (LibreHardwareMonitor's).
GpuSensorReading gpu_reading_of(const common::Json& payload);

}  // namespace detail
}  // namespace orvo::sensors
