#include "sensors/gpu_sensors.h"

#include "sensors/hardware_hwmon.h"
#include "sensors/hardware_platform.h"
#include "sensors/sensor_backends.h"
#include "sensors/sensor_bridge_detail.h"

namespace orvo::sensors {

GpuSensorReading read_gpu_sensors() {
  if (const auto root = detail::platform_hwmon_root()) return detail::read_hwmon_gpu(*root);
  try {
    return detail::gpu_reading_of(query_libre_wmi());
  } catch (const std::exception&) {
    return {};
  }
}

namespace detail {

GpuSensorReading read_hwmon_gpu(const std::filesystem::path& root) {
  GpuSensorReading out;
  for (const auto& chip : list_hwmon_chips(root)) {
    if (hwmon_chip_kind(chip.name) != "Gpu") continue;
    std::optional<double> temperature;
    for (const auto& in : read_hwmon_inputs(chip, HwmonKind::temperature)) {
      // A sensor that reads 0 or absurd values is an idle or broken channel, not the card.
      if (in.value > 0.0 && in.value < 125.0) {
        temperature = in.value;
        break;
      }
    }
    if (!temperature || (out.temperature_c && *out.temperature_c >= *temperature)) continue;
    out.temperature_c = temperature;
    out.power_w.reset();
    for (const auto& in : read_hwmon_inputs(chip, HwmonKind::power)) {
      if (in.value > 0.0 && in.value <= 1000.0) {
        out.power_w = in.value;
        break;
      }
    }
  }
  return out;
}

GpuSensorReading gpu_reading_of(const common::Json& payload) {
  if (!payload.is_object()) return {};
  const auto member = [&](const char* key) {
    const auto it = payload.find(key);
    return it == payload.end() ? common::Json() : *it;
  };
  return {sane_temp(member("gpu_temperature_c")), sane_power(member("gpu_power_w"))};
}

}  // namespace detail
}  // namespace orvo::sensors
