// The rules of a finished run's files that need no window: the folder they go to, their names,
// the status chip for a result and the report sections built from plain records. The folder is
// the program's own when it takes a file, else a persistent one in the per-user folder, never a
// temporary folder that the scratch purge would empty. Any thread; the folder choice touches the
// file system.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/json.h"
#include "engines/records/mats_cycle.h"
#include "engines/records/ram_consumers.h"
#include "inventory/battery.h"

namespace orvo::window {

struct ReportPlaces {
  std::filesystem::path app_dir;   // the program's folder; may be read-only media
  std::filesystem::path user_dir;  // the per-user folder
  long pid = 0;                    // names the write probe
};

// The first place whose "reports" folder can be made and takes a probe file: the program's
// folder (only the last level made), then the per-user folder (made with its parents). A
// "reports" that is a link or no folder is passed over, since an elevated program must not write
// where a link planted by the user points. Nothing when neither place takes files; `why` then
// says what failed.
std::optional<std::filesystem::path> choose_report_dir(const ReportPlaces& places,
                                                       std::string* why = nullptr);

// Local time as YYYYMMDD_HHMMSS and as ISO 8601 to the second without a zone.
std::string file_stamp(const std::tm& t);
std::string iso_local(const std::tm& t);

inline std::string report_file_name(std::string_view stamp) {
  return "teste_" + std::string(stamp) + ".json";
}

// A scan cycle's number for its file names: its own when set and not zero, else the next after
// the cycles kept, at least 1.
std::int64_t mats_file_cycle(const engines::MatsCycle& cycle, std::size_t kept);
// The report and nanoreport file names of one cycle.
std::pair<std::string, std::string> mats_file_names(std::string_view stamp, std::int64_t cycle);

// The status chip after a run.
struct ResultChip {
  std::string_view text;
  std::string_view colour;
};
ResultChip result_chip(std::string_view result);

// The report's `battery`: null without a health record; `last_rate_w` null without a live
// reading.
common::Json battery_section(const std::optional<inventory::BatteryHealth>& health,
                             const std::optional<inventory::BatteryLive>& live);

// The verdicts read the older shape of the closing record.
engines::RamCloseResult close_result_of(const engines::RamCloseRecord& record);

}  // namespace orvo::window
