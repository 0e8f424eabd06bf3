// The event-log collector: one pass over the last 45 days of system events (on Windows the System
// and Application logs through one hidden PowerShell query, on Linux the systemd journal), the
// crash dumps and the newest Measured Boot logs, with a short machine description; the human
// summary RESUMO.txt and the take-away folder of the collector's console program.
// collect blocks for up to three minutes: call it off the UI thread. Everything else is pure or
// writes only the files it is given, and is safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "diskevents/records/collected_events.h"
#include "platform/process.h"

namespace orvo::diskevents {

namespace event_scoop {
inline constexpr std::string_view APP_NAME = "Orvo Revad Ariva";
inline constexpr std::string_view APP_VERSION = "1.0";
inline constexpr int DAYS_LOOKBACK = 45;
}  // namespace event_scoop

// The collection, or the Portuguese reason there is none.
struct CollectOutcome {
  std::optional<EventCollection> collection;
  std::string error;
  bool ok() const { return collection.has_value(); }
};

// The collection of this machine: the PowerShell query on Windows, the journal elsewhere.
CollectOutcome collect();

// Creates (with missing parents) base/"RevadAriva"/"{computer}_{YYYYmmdd_HHMMSS}" and returns it;
// base defaults to the program's folder. Throws std::filesystem::filesystem_error when the
// folder cannot be created.
std::filesystem::path out_dir();
std::filesystem::path out_dir(const std::filesystem::path& base, std::int64_t unix_seconds);

// The summary and side files; an empty text on success, else what failed.
std::string write_resumo(const std::filesystem::path& path, const EventCollection& c);
std::string write_minidumps(const std::filesystem::path& path, const EventCollection& c);
std::string write_measured(const std::filesystem::path& path, const EventCollection& c);

// The text forms of the files above (without writing them).
std::string resumo_text(const EventCollection& c);
std::string minidumps_text(const EventCollection& c);
std::string measured_text(const EventCollection& c);

// A one-line cut: null gives "", objects and lists are written as JSON, line breaks become
// blanks, the text is trimmed, and a text longer than n code points becomes its first n-1 and "…".
std::string safe_len(const common::Json& value, std::size_t n = 400);
std::string safe_len_text(std::string_view text, std::size_t n = 400);

// Local time as the ISO 8601 round-trip form with seven fraction digits and the UTC offset.
std::string format_roundtrip(std::int64_t unix_micros);

// The collector's console program; returns its exit code.
int event_scoop_main();

namespace detail {

// The PowerShell query of the collection, scripts/event_scoop_collect.ps1 embedded at build time.
// It ignores the failure of any single query, writes the whole collection as UTF-8 JSON to a file
// of its own in TEMP (console pipes mangle large non-ASCII output) and prints only that file's
// path. Single quotes only: the text travels as one command-line argument.
extern const std::string_view PS_COLLECT;

// Where the Linux collection reads its machine facts; tests point these at a fixture tree.
struct JournalSources {
  std::filesystem::path proc = "/proc";
  std::filesystem::path sys = "/sys";
  std::filesystem::path etc = "/etc";
};

CollectOutcome collect_windows(const platform::Runner& runner);
CollectOutcome collect_journal(const platform::Runner& runner, const JournalSources& sources,
                               std::int64_t now_unix_micros);

// The machine block read from a Linux system.
MachineInfo linux_machine(const JournalSources& sources, std::int64_t now_unix_micros);

// A file name made safe from an outside text: path separators, characters Windows forbids in
// names and control characters become "_"; "", "." and ".." become fallback.
std::string safe_name_part(std::string_view text, std::string_view fallback);

}  // namespace detail
}  // namespace orvo::diskevents
