#include "inventory/nvidia_smi.h"

#include "common/text.h"
#include "platform/process.h"
#include "platform/system.h"

namespace orvo::inventory {

const std::vector<std::string_view> kSmiBasicGroups = {
    "name,utilization.gpu,temperature.gpu,memory.used,memory.total,power.draw",
    "name,utilization.gpu,temperature.gpu,memory.used,memory.total",
    "name,utilization.gpu,temperature.gpu"};
const std::vector<std::string_view> kSmiClockGroups = {
    "clocks.current.graphics,clocks.current.memory", "clocks.gr,clocks.mem",
    "clocks.current.graphics", "clocks.gr"};
const std::vector<std::string_view> kSmiThrottleGroups = {"clocks_throttle_reasons.active",
                                                          "clocks_event_reasons.active",
                                                          "clocks.throttle_reasons.active"};

namespace {

// A refused field and a driver failure are reported on the standard output instead of values.
bool is_refusal(std::string_view text) {
  const std::string lower = common::to_lower(text);
  auto has = [&](std::string_view s) { return lower.find(s) != std::string::npos; };
  // The refusal reads 'Field "x" is not a valid field to query.', which the words "invalid" and
  // "unknown" alone would let through as a one-cell answer.
  if (has("field") && (has("invalid") || has("unknown") || has("not a valid"))) return true;
  return has("error") && has("nvidia-smi");
}

SmiReply read_output(const platform::RunResult& res, const SmiOptions& options) {
  if (res.status != platform::RunResult::Status::exited)
    return SmiReply{.outcome = SmiOutcome::refused};
  // The tool writes in the system's ANSI code page on Windows.
  const std::string out = common::decode_utf8_or_cp1252(res.out);
  SmiReply reply{.outcome = SmiOutcome::answered};
  // A card that is gone is named wherever the tool writes it, before any other verdict on the run.
  std::vector<std::string> table;
  bool first_line = true;
  for (const auto& line : common::split_lines(out)) {
    const std::string text = common::trim(line);
    if (text.empty()) continue;
    if (detail::is_gpu_failure_line(text)) {
      reply.gpu_failures.push_back(text);
      if (first_line) reply.first_gpu_failed = true;
    } else {
      table.push_back(text);
    }
    first_line = false;
  }
  for (const auto& line : common::split_lines(common::decode_utf8_or_cp1252(res.err))) {
    const std::string text = common::trim(line);
    if (detail::is_gpu_failure_line(text)) reply.gpu_failures.push_back(text);
  }
  auto without_table = [&] {
    reply.rows.clear();
    reply.outcome = reply.gpu_failures.empty() ? SmiOutcome::refused : SmiOutcome::gpu_failed;
    return reply;
  };
  if (res.exit_code != 0 && !options.answer_despite_exit_code) return without_table();
  if (table.empty() || is_refusal(common::join(table, "\n"))) return without_table();
  for (const auto& line : table) {
    auto cells = detail::parse_csv_record(line);
    // The tool's own table is always well-formed; anything else is some message, not values.
    if (!cells) return without_table();
    reply.rows.push_back(std::move(*cells));
  }
  return reply;
}

}  // namespace

std::optional<std::filesystem::path> nvidia_smi_path(const platform::CompanionPolicy& policy) {
  if (auto found = platform::find_companion("nvidia-smi", policy)) return found;
  const std::filesystem::path program_files =
      platform::get_env_or("ProgramFiles", "C:\\Program Files");
  // A folder that is not absolute (the Windows default read elsewhere, or a relative setting)
  // would be looked up under the current folder, where anyone may have left a program.
  if (!program_files.is_absolute()) return std::nullopt;
  const auto fallback = program_files / "NVIDIA Corporation" / "NVSMI" / "nvidia-smi.exe";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(fallback, ec)) return std::nullopt;
  return policy.admit(fallback, "ProgramFiles");
}

SmiReply nvidia_smi_query(const std::filesystem::path& exe, std::string_view fields,
                          std::chrono::milliseconds timeout, const SmiOptions& options) {
  std::vector<std::string> argv{exe.string()};
  if (options.id) argv.push_back("--id=" + std::to_string(*options.id));
  argv.push_back("--query-gpu=" + std::string(fields));
  argv.emplace_back("--format=csv,noheader,nounits");
  platform::RunOptions run;
  run.timeout = timeout;
  const auto res = platform::run_process(argv, run);
  if (!res.started() || res.status == platform::RunResult::Status::timed_out) return {};
  return read_output(res, options);
}

SmiReply nvidia_smi_query_first(const std::filesystem::path& exe,
                                const std::vector<std::string_view>& groups,
                                std::chrono::milliseconds timeout, const SmiOptions& options) {
  SmiReply last{.outcome = SmiOutcome::refused};
  for (const auto group : groups) {
    last = nvidia_smi_query(exe, group, timeout, options);
    if (last.outcome != SmiOutcome::refused) break;
  }
  return last;
}

namespace detail {

bool is_gpu_failure_line(std::string_view line) {
  const std::string lower = common::to_lower(line);
  for (const std::string_view words :
       {"unable to determine the device handle", "fallen off the bus", "gpu is lost"}) {
    if (lower.find(words) != std::string::npos) return true;
  }
  return false;
}

std::optional<std::vector<std::string>> parse_csv_record(std::string_view line) {
  std::vector<std::string> cells;
  std::size_t i = 0;
  const std::size_t n = line.size();
  for (;;) {
    std::string cell;
    std::size_t j = i;
    while (j < n && (line[j] == ' ' || line[j] == '\t')) ++j;
    if (j < n && line[j] == '"') {
      ++j;
      for (;;) {
        if (j >= n) return std::nullopt;  // unterminated quote
        if (line[j] == '"') {
          if (j + 1 < n && line[j + 1] == '"') {
            cell += '"';
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        cell += line[j++];
      }
      while (j < n && (line[j] == ' ' || line[j] == '\t')) ++j;
      if (j < n && line[j] != ',') return std::nullopt;  // text after the closing quote
    } else {
      while (j < n && line[j] != ',') {
        if (line[j] == '"') return std::nullopt;  // a quote inside an unquoted cell
        ++j;
      }
      cell.assign(line.substr(i, j - i));
    }
    cells.push_back(common::trim(cell));
    if (j >= n) break;
    i = j + 1;  // past the comma
  }
  return cells;
}

}  // namespace detail
}  // namespace orvo::inventory
