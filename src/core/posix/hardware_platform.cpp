// Linux side of the live snapshot's counters: /proc and /sys.
#include "core/hardware_platform.h"

#include "core/hardware_hwmon.h"

namespace orvo::core::detail {

// No value when the file cannot be read; otherwise the parser decides.
std::optional<CpuTimes> read_cpu_times() {
  const auto text = read_small_file("/proc/stat");
  return text ? parse_proc_stat(*text) : std::nullopt;
}

// The cpufreq tree is asked first, and /proc/cpuinfo is read only when it gives nothing.
std::optional<double> read_cpu_frequency_mhz() {
  if (auto mhz = cpufreq_mhz("/sys/devices/system/cpu")) return mhz;
  const auto text = read_small_file("/proc/cpuinfo");
  return text ? cpuinfo_mhz(*text) : std::nullopt;
}

std::optional<BatteryState> read_battery_state() {
  return power_supply_battery("/sys/class/power_supply");
}

// A fixed path, returned without checking that it exists.
std::optional<std::filesystem::path> platform_hwmon_root() { return "/sys/class/hwmon"; }

}  // namespace orvo::core::detail
