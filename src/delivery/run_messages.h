// The run START and END texts of the shop's results chat: the run id that ties them together,
// the battery over the run, and the two HTML texts built from what the main window gathered
// (identity, extras, result). The inputs are the window's dictionaries, read tolerantly. Pure but
// for the random source, the clock and the operator block's profile read; any thread.
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "delivery/settings_files.h"

namespace orvo::delivery {

// Four upper-case hexadecimal digits from the system's secure random source.
std::string new_run_id();

// The battery over one run; fields in the order of to_json.
struct BatteryRunStats {
  std::optional<double> start_percent;
  std::optional<double> end_percent;
  std::optional<double> drain_percent;     // start minus end, one decimal
  bool sudden_drop = false;                // a drop of 5 points or more within 20 s
  std::optional<double> max_step_drop;     // the largest such drop, one decimal; absent when none
  std::optional<double> avg_rate_w;        // positive while charging, one decimal
  std::optional<double> peak_discharge_w;  // the lowest rate when negative, one decimal
  std::optional<bool> plugged_start;
  std::optional<bool> plugged_end;
  bool on_battery = false;  // either plug flag is false

  bool operator==(const BatteryRunStats&) const = default;
};

common::Json to_json(const BatteryRunStats& s);

// From the run's samples (objects with second, battery_percent, battery_rate_w) and the battery
// snapshots (percent, plugged) at the start and the end, either of which may be null.
BatteryRunStats battery_stats_from_samples(const common::Json& samples, const common::Json& start,
                                           const common::Json& end);

// Where the texts take the local time and the operator's profile from.
struct MessageContext {
  std::function<std::tm()> local_now;  // the system's local time when empty
  SettingsFolders folders = SettingsFolders::of_process();
};

// The START text: machine, operator, battery at the start, hardware and drives of extras
// (StartDeliveryExtras with workshop_label). A target of 0 or none is left out.
std::string format_start_caption(std::string_view run_id, std::string_view test_name,
                                 std::optional<double> target_minutes, const common::Json& identity,
                                 const common::Json& extras, const MessageContext& context = {});

// The END text: title by verdict code, duration, machine, operator, heat and stress, memory-hungry
// applications, drives, Completo stages, battery over the run and the first errors of extras
// (ResultDeliveryExtras with workshop_label). An empty run id shows as "—".
std::string format_result_caption(std::string_view verdict_code, std::string_view test_name,
                                  double elapsed_s, const common::Json& identity,
                                  const std::vector<std::string>& errors,
                                  const common::Json& extras, std::string_view run_id,
                                  const MessageContext& context = {});

// The reaction that replaces START's hourglass once the run has this verdict code (any case).
std::string_view verdict_reaction(std::string_view verdict_code);

}  // namespace orvo::delivery
