// The Linux counters of the live snapshot, over their root folders: CPU times from /proc/stat,
// the clock from cpufreq or /proc/cpuinfo, the battery from /sys/class/power_supply.
#include <algorithm>

#include "common/numbers.h"
#include "common/text.h"
#include "inventory/battery.h"
#include "sensors/hardware_hwmon.h"
#include "sensors/hardware_platform.h"

namespace orvo::sensors::detail {

namespace fs = std::filesystem;

namespace {

// The mean of the numbers in the files (kHz), as MHz.
std::optional<double> mean_khz_as_mhz(const std::vector<fs::path>& files) {
  double sum = 0;
  int n = 0;
  for (const auto& f : files) {
    const auto text = read_small_file(f);
    const auto khz = text ? common::parse_number(*text) : std::nullopt;
    if (!khz || *khz <= 0) continue;
    sum += *khz / 1000.0;
    ++n;
  }
  if (n == 0) return std::nullopt;
  return sum / n;
}

// The folders under dir whose names are the prefix and a number.
std::vector<fs::path> numbered_folders(const fs::path& dir, std::string_view prefix) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || name.size() == prefix.size()) continue;
    if (name.find_first_not_of("0123456789", prefix.size()) != std::string::npos) continue;
    out.push_back(it->path());
  }
  return out;
}

}  // namespace

std::optional<CpuTimes> parse_proc_stat(std::string_view text) {
  for (const auto& line : common::split_lines(text)) {
    if (!line.starts_with("cpu ")) continue;
    std::vector<double> f;
    for (const auto& word : common::split(line.substr(4), ' ')) {
      if (word.empty()) continue;
      const auto v = common::parse_number(word);
      if (!v) return std::nullopt;
      f.push_back(*v);
    }
    // user nice system idle iowait irq softirq steal [guest guest_nice]
    if (f.size() < 4) return std::nullopt;
    CpuTimes t;
    for (std::size_t i = 0; i < f.size() && i < 8; ++i) t.total += f[i];
    t.idle = f[3] + (f.size() > 4 ? f[4] : 0.0);
    return t;
  }
  return std::nullopt;
}

std::vector<fs::path> cpufreq_files(const fs::path& cpu_root) {
  std::vector<fs::path> files;
  auto keep_existing = [&](const fs::path& f) {
    std::error_code ec;
    if (fs::exists(f, ec)) files.push_back(f);
  };
  for (const auto& policy : numbered_folders(cpu_root / "cpufreq", "policy")) {
    keep_existing(policy / "scaling_cur_freq");
  }
  if (!files.empty()) return files;
  for (const auto& cpu : numbered_folders(cpu_root, "cpu")) {
    keep_existing(cpu / "cpufreq" / "scaling_cur_freq");
  }
  return files;
}

std::optional<double> cpufreq_mean_mhz(const std::vector<fs::path>& files) {
  return mean_khz_as_mhz(files);
}

std::optional<double> cpufreq_mhz(const fs::path& cpu_root) {
  return cpufreq_mean_mhz(cpufreq_files(cpu_root));
}

std::optional<double> cpuinfo_mhz(std::string_view text) {
  double sum = 0;
  int n = 0;
  for (const auto& line : common::split_lines(text)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (common::ascii_lower(common::trim(line.substr(0, colon))) != "cpu mhz") continue;
    const auto v = common::parse_number(line.substr(colon + 1));
    if (!v || *v <= 0) continue;
    sum += *v;
    ++n;
  }
  if (n == 0) return std::nullopt;
  return sum / n;
}

std::optional<BatteryState> power_supply_battery(const fs::path& root) {
  const auto supplies = inventory::list_power_supplies(root);
  const auto battery = inventory::system_battery(supplies);
  if (!battery) return std::nullopt;
  BatteryState b;
  if (const auto capacity = battery->get_number("capacity")) {
    b.percent = capacity;
  } else if (const auto now = battery->get_number("energy_now"),
             full = battery->get_number("energy_full");
             now && full && *full > 0) {
    b.percent = std::min(100.0, *now / *full * 100.0);
  } else if (const auto cnow = battery->get_number("charge_now"),
             cfull = battery->get_number("charge_full");
             cnow && cfull && *cfull > 0) {
    b.percent = std::min(100.0, *cnow / *cfull * 100.0);
  }
  b.plugged = inventory::ac_online(supplies);
  if (!b.plugged) {
    // Without a mains supply the battery's own state tells.
    const std::string status = common::ascii_lower(battery->get("status").value_or(""));
    if (status == "discharging") {
      b.plugged = false;
    } else if (status == "charging" || status == "full") {
      b.plugged = true;
    }
  }
  return b;
}

}  // namespace orvo::sensors::detail
