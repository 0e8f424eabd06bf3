// The platform's counters behind the live snapshot: CPU times for the load, the current CPU
// clock, the battery's charge and mains state, and where the kernel lists its sensor chips. The
// Linux readers take their root folders so tests read fixture trees. Only standard headers here:
// the Windows side includes it. Every reader is thread-safe and answers absent, never throws.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace orvo::sensors::detail {

// Cumulative CPU time of the whole system, in any unit: all of it, and the part spent idle.
struct CpuTimes {
  double total = 0;
  double idle = 0;
};

struct BatteryState {
  std::optional<double> percent;
  std::optional<bool> plugged;  // mains connected
};

// This system's readers.
std::optional<CpuTimes> read_cpu_times();
std::optional<double> read_cpu_frequency_mhz();
// nullopt when the platform reports no battery.
std::optional<BatteryState> read_battery_state();
// The kernel's sensor chip folder; absent where the platform has none (Windows).
std::optional<std::filesystem::path> platform_hwmon_root();

// Linux sources, portable code over their root folders.
// The "cpu" line of /proc/stat; iowait counts as idle, guest time is already in user time.
std::optional<CpuTimes> parse_proc_stat(std::string_view text);
// The mean current clock of the cpufreq policies (else of the CPUs' cpufreq folders) under
// /sys/devices/system/cpu.
std::optional<double> cpufreq_mhz(const std::filesystem::path& cpu_root);
// The same in two steps, so the files found once can be read again without looking for them.
std::vector<std::filesystem::path> cpufreq_files(const std::filesystem::path& cpu_root);
std::optional<double> cpufreq_mean_mhz(const std::vector<std::filesystem::path>& files);
// The mean of the "cpu MHz" lines of /proc/cpuinfo.
std::optional<double> cpuinfo_mhz(std::string_view text);
// The machine's battery under /sys/class/power_supply; nullopt without one.
std::optional<BatteryState> power_supply_battery(const std::filesystem::path& root);

}  // namespace orvo::sensors::detail
