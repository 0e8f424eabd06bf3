// The battery's history as Windows keeps it (capacity week by week, time on battery and on the
// charger, estimated autonomy, recent power states), asked of powercfg as XML and turned into
// short Portuguese display rows for the battery tab's metrics pop-up. Blocks for seconds: call it
// from a worker thread. Every call returns a new record and never throws.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace orvo::inventory {

struct CapacityHistoryRow {
  std::string period;
  std::optional<double> full_wh;
  std::optional<double> design_wh;
  std::optional<double> health_percent;
  bool operator==(const CapacityHistoryRow&) const = default;
};

struct UsageHistoryRow {
  std::string period;
  std::string battery_active;
  std::string battery_standby;
  std::string charger_active;
  std::string charger_standby;
  bool operator==(const UsageHistoryRow&) const = default;
};

struct AutonomyRow {
  std::string period;
  std::string active_now;
  std::string standby_now;
  std::string active_design;
  std::string standby_design;
  bool operator==(const AutonomyRow&) const = default;
};

struct RecentUsageRow {
  std::string when;
  std::string state;
  std::string source;
  std::string capacity;
  bool operator==(const RecentUsageRow&) const = default;
};

struct WindowsBatteryReport {
  std::optional<std::string> scan_time;
  std::string xml_path;
  std::vector<CapacityHistoryRow> capacity_history;  // newest first, like the other lists
  std::vector<UsageHistoryRow> usage_history;
  std::vector<AutonomyRow> autonomy;
  std::vector<RecentUsageRow> recent_usage;  // at most 20
  std::optional<std::string> error;          // set when no report could be had; lists empty
};

inline constexpr std::string_view kWindowsReportFile = "orvo_stress_battery_report.xml";
inline constexpr std::string_view kReportOnlyOnWindows =
    "Relatório Windows só está disponível no Windows.";
// The error of a report that lists no installed battery (a desktop): its history rows would be
// capacities of 0 Wh that describe nothing.
inline constexpr std::string_view kReportNoBattery =
    "Este PC não tem bateria: o relatório do Windows não lista nenhuma bateria instalada.";

// Without a folder the file goes to a private folder made in the temporary folder for this call
// and removed afterwards; a given folder is created when needed and keeps the file.
WindowsBatteryReport generate_windows_report(
    const std::optional<std::filesystem::path>& directory = std::nullopt);

// The Windows path with its runner and temporary folder given, so it runs here with a fake.
WindowsBatteryReport generate_windows_report_with(
    const platform::Runner& runner, const std::optional<std::filesystem::path>& directory,
    const std::filesystem::path& temp_root);

// The rows of a report's XML; error is set when the text is not XML, or when its list of
// batteries holds none (an empty slot, of design capacity 0, is none).
WindowsBatteryReport parse_windows_report(std::string_view xml);

// "PT1H5M" -> "1h 05min"; absent or empty -> "—"; anything that is not a plain ISO 8601
// duration of whole days, hours, minutes and seconds comes back as it was.
std::string duration_text(const std::optional<std::string_view>& iso);
// "2024-03-01T00:00:00", "2024-03-08T00:00:00" -> "01/03 - 08/03"; a missing end shows "?".
std::string period_label(const std::optional<std::string_view>& start,
                         const std::optional<std::string_view>& end);
// A mWh text in Wh with one decimal; absent when empty or not a number.
std::optional<double> wh_value(const std::optional<std::string_view>& mwh);

}  // namespace orvo::inventory
