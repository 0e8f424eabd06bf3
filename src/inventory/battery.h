// Battery health (design and full-charge capacity, cycles, wear) and live state (charge, rate,
// voltage). On Windows the readings come from the system's battery status, powercfg's battery
// report and the WMI battery classes; on Linux from /sys/class/power_supply. Every call returns a
// new record and never throws; the readers are safe to run on background threads at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace orvo::inventory {

struct BatteryHealth {
  std::optional<std::string> name;
  std::optional<std::string> chemistry;
  std::optional<double> design_capacity_mwh;
  std::optional<double> full_charge_capacity_mwh;
  std::optional<std::int64_t> cycle_count;
  std::optional<double> wear_percent;
  std::optional<double> health_percent;

  bool operator==(const BatteryHealth&) const = default;
};

struct BatteryLive {
  std::optional<double> percent;
  std::optional<bool> plugged;
  std::optional<bool> charging;
  std::optional<double> voltage_v;
  std::optional<double> rate_w;  // positive while charging, negative while discharging
  std::optional<double> remaining_mwh;
  std::optional<std::int64_t> seconds_left;

  bool operator==(const BatteryLive&) const = default;
};

bool battery_present();
BatteryHealth read_health();
BatteryLive read_live();

// Report and WMI chemistry texts in the names the battery tab shows ("LION" -> "Li-ion", CIM
// code "6" -> "Li-ion"); absent for an empty text.
std::optional<std::string> normalize_chemistry(std::string_view text);

// The last step of every health reading: normalises the chemistry, derives wear and health from
// the two capacities, and drops a cycle count of 0 from a worn battery (such a count is only the
// firmware not counting).
void finish_health(BatteryHealth& health);

// --- Windows: the system's battery status, powercfg and WMI -------------------------------------

// What the system's own battery status says; nullopt when it reports no battery.
struct OsBatteryStatus {
  std::optional<double> percent;
  std::optional<bool> plugged;
  std::optional<std::int64_t> seconds_left;
};

// The sources of the Windows readings, so that the readers run here with a fake runner.
struct WindowsBatterySources {
  platform::Runner runner;
  std::function<std::optional<OsBatteryStatus>()> os_status;
  std::filesystem::path temp_root;  // where the private folder for the report file is made
};

inline constexpr std::string_view kHealthReportFile = "orvo_stress_battery.xml";

bool windows_battery_present(const WindowsBatterySources& src);
BatteryHealth windows_read_health(const WindowsBatterySources& src);
BatteryLive windows_read_live(const WindowsBatterySources& src);

// The parsers behind them. parse_report_health fills name, chemistry (as reported), capacities
// and cycle count from a battery report's XML; nothing when it is not XML.
BatteryHealth parse_report_health(std::string_view xml);
// The one-line key=value answer of the WMI battery classes, merged into what the report gave.
void apply_wmi_health(BatteryHealth& health, std::string_view output);
// The six-value line of BatteryStatus merged into the system's status.
void apply_wmi_live(BatteryLive& live, std::string_view output);

// --- Linux: /sys/class/power_supply -------------------------------------------------------------

inline constexpr std::string_view kPowerSupplyRoot = "/sys/class/power_supply";

// One supply folder with the attribute files it has (values stripped).
struct PowerSupply {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::optional<std::string> get(std::string_view attribute) const;
  // The attribute's text read by common::parse_number; absent when missing or not a number.
  std::optional<double> get_number(std::string_view attribute) const;
};

// The supplies that power this machine, sorted by name; those of attached devices (scope
// "Device": wireless mice and keyboards) are left out.
std::vector<PowerSupply> list_power_supplies(const std::filesystem::path& root);
// The first battery that is present, if any.
std::optional<PowerSupply> system_battery(const std::vector<PowerSupply>& supplies);
// Whether a mains or USB supply is online; nullopt when the machine lists none.
std::optional<bool> ac_online(const std::vector<PowerSupply>& supplies);
// Battery power in watts, without sign; nullopt when the battery reports none.
std::optional<double> battery_power_w(const PowerSupply& battery);

bool sysfs_battery_present(const std::filesystem::path& root);
BatteryHealth sysfs_read_health(const std::filesystem::path& root);
BatteryLive sysfs_read_live(const std::filesystem::path& root);

}  // namespace orvo::inventory
