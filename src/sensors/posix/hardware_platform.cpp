// Linux side of the live snapshot's counters: /proc and /sys.
#include "sensors/hardware_platform.h"

#include <mutex>

#include "sensors/hardware_hwmon.h"

namespace orvo::sensors::detail {

std::optional<CpuTimes> read_cpu_times() {
  const auto text = read_small_file("/proc/stat");
  return text ? parse_proc_stat(*text) : std::nullopt;
}

std::optional<double> read_cpu_frequency_mhz() {
  // The clock files are looked for once: listing the CPU folders costs more than reading them.
  // Files that stop answering (a CPU taken offline) send the next call looking again.
  static std::mutex mu;
  static std::optional<std::vector<std::filesystem::path>> found;
  std::vector<std::filesystem::path> files;
  {
    std::lock_guard lock(mu);
    if (!found) found = cpufreq_files("/sys/devices/system/cpu");
    files = *found;
  }
  if (!files.empty()) {
    if (auto mhz = cpufreq_mean_mhz(files)) return mhz;
    std::lock_guard lock(mu);
    found.reset();
  }
  const auto text = read_small_file("/proc/cpuinfo");
  return text ? cpuinfo_mhz(*text) : std::nullopt;
}

std::optional<BatteryState> read_battery_state() {
  return power_supply_battery("/sys/class/power_supply");
}

std::optional<std::filesystem::path> platform_hwmon_root() { return "/sys/class/hwmon"; }

}  // namespace orvo::sensors::detail
