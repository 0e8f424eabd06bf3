// The one client of NVIDIA's command-line query tool: where the tool is, how it is run, how its
// text is decoded and when its output counts as an answer. Every reader of NVIDIA figures asks
// through here, so the rules cannot drift apart between them. Stateless; safe from any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/companion.h"

namespace orvo::inventory {

// The tool on PATH (no relative entries), else NVIDIA Corporation\NVSMI\nvidia-smi.exe under the
// ProgramFiles folder; absent when neither exists. An elevated process takes only a copy no user
// can replace (the policy tells the copies it passed over).
std::optional<std::filesystem::path> nvidia_smi_path(
    const platform::CompanionPolicy& policy = platform::CompanionPolicy::process());

enum class SmiOutcome {
  answered,    // a table of at least one row
  refused,     // the tool ran to its end without a table: a field it does not know, a failure, ...
  no_answer,   // it could not start or ran past its time-out: asking again would cost as much
  gpu_failed,  // no table, but the tool says a GPU is unreachable: a fault of the card itself
};

struct SmiReply {
  SmiOutcome outcome = SmiOutcome::no_answer;
  // One row per output line (one per GPU), its cells trimmed; at least one when answered.
  std::vector<std::vector<std::string>> rows{};
  // The tool's own lines for GPUs it could not reach, in the order printed; set whatever the
  // outcome, so a table of the other GPUs does not hide a card that is gone.
  std::vector<std::string> gpu_failures{};
  // The first GPU line printed was such a failure: the first row, if any, is another card's.
  bool first_gpu_failed = false;

  bool answered() const { return outcome == SmiOutcome::answered; }
};

struct SmiOptions {
  std::optional<int> id{};  // only the GPU with this index of the tool (--id=N)
  // A table printed before a non-zero exit still answers. Without it the exit code alone
  // refuses, for figures that must come from a run that went well.
  bool answer_despite_exit_code = false;
};

// One --query-gpu run in CSV without header or units. Refused when the output is empty, names a
// field the driver does not know ('Field "x" is not a valid field to query', an invalid or
// unknown field), is an error line of the tool, or holds a line that is not a CSV record. Lines
// saying a GPU cannot be reached are never rows (see SmiReply::gpu_failures).
SmiReply nvidia_smi_query(const std::filesystem::path& exe, std::string_view fields,
                          std::chrono::milliseconds timeout, const SmiOptions& options = {});

// The reply to the first group the tool answers; refused when it refuses them all. A group
// without an answer ends the walk: a tool that could not start or hung would only cost one more
// time-out for each group left.
SmiReply nvidia_smi_query_first(const std::filesystem::path& exe,
                                const std::vector<std::string_view>& groups,
                                std::chrono::milliseconds timeout, const SmiOptions& options = {});

// Field groups for a driver that refuses a field of a combined query, with the older and newer
// names drivers know them by: name, load and temperature (with memory and power while the driver
// takes them), the two clocks, the throttle mask.
extern const std::vector<std::string_view> kSmiBasicGroups;
extern const std::vector<std::string_view> kSmiClockGroups;
extern const std::vector<std::string_view> kSmiThrottleGroups;

namespace detail {

// Whether a line of the tool says a GPU cannot be reached: its device handle could not be had
// ("Unable to determine the device handle for GPU 0000:01:00.0: Unknown Error"), the GPU is
// lost, or it fell off the bus.
bool is_gpu_failure_line(std::string_view line);

// One CSV record (comma separators, double-quote quoting), cells trimmed; absent when it is
// malformed, for instance a quote inside an unquoted cell or an unterminated quoted cell.
std::optional<std::vector<std::string>> parse_csv_record(std::string_view line);

}  // namespace detail
}  // namespace orvo::inventory
