// The Windows probe: one hidden PowerShell run that asks the makers' WMI classes for their raw
// words, writes them to a file of its own in the temporary folder and prints that file's path.
// The words are decoded by the vendor rules, not by the script.
#include <chrono>

#include "common/paths.h"
#include "common/regex.h"
#include "common/text.h"
#include "platform/files.h"
#include "platform/powershell.h"
#include "sensors/oem_probe.h"
#include "sensors/oem_probe_scripts.h"

namespace orvo::sensors::oem {
namespace fs = std::filesystem;
namespace {

using common::Json;

std::string strip_blanks_and_quotes(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\v\f\"");
  if (first == std::string_view::npos) return "";
  const auto last = s.find_last_not_of(" \t\r\n\v\f\"");
  return std::string(s.substr(first, last - first + 1));
}

std::string path_key(const fs::path& p) {
  std::string s = common::path_text(p.lexically_normal());
  while (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  return platform::kIsWindows ? common::to_lower(s) : s;
}

}  // namespace

std::string_view detail::probe_script() { return detail::kProbeScript; }

std::string decode_ps_output(std::string_view out, std::string_view err) {
  if (out.empty()) return common::sanitize_utf8(err);
  return common::decode_utf16_utf8_or_cp1252(out);
}

std::string run_ps(std::string_view script, double timeout_s, const platform::Runner& runner) {
  platform::RunOptions opts;
  opts.timeout = std::chrono::milliseconds(static_cast<long long>(timeout_s * 1000.0));
  platform::RunResult r;
  try {
    r = runner(platform::powershell_argv(script), opts);
  } catch (const std::exception&) {
    return "";
  }
  if (!r.started() || r.status == platform::RunResult::Status::timed_out) return "";
  return decode_ps_output(r.out, r.err);
}

bool detail::is_probe_file(const fs::path& path, const fs::path& temp_dir) {
  static const common::Regex& name_re =
      *new common::Regex("orvooem_[0-9a-fA-F]{32}\\.json", common::Regex::kIgnoreCase);
  const std::string name_s = common::path_text(path.filename());
  if (!name_s.starts_with("orvooem_") || !name_re.full_match(name_s)) return false;
  if (temp_dir.empty() || !path.is_absolute()) return false;
  std::error_code ec;
  const auto parent = fs::weakly_canonical(path.parent_path(), ec);
  if (ec) return false;
  const auto temp = fs::weakly_canonical(temp_dir, ec);
  if (ec || path_key(parent) != path_key(temp)) return false;
  // A link could lead the read and the delete somewhere else.
  return fs::is_regular_file(fs::symlink_status(path, ec)) && !ec;
}

Json parse_json_blob(std::string_view output, const fs::path& temp_dir) {
  const auto lines = common::split_lines(output);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string line = strip_blanks_and_quotes(*it);
    if (line.size() < 5 || common::ascii_lower(line.substr(line.size() - 5)) != ".json") continue;
    const fs::path path = common::path_from_text(line);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) continue;
    // Only the probe's own file is read and removed: the output names it, so it is not trusted
    // to name anything else.
    if (!detail::is_probe_file(path, temp_dir)) continue;
    const auto text = platform::read_file(path);
    fs::remove(path, ec);
    const auto parsed = text ? common::parse_json(common::sanitize_utf8(*text)) : std::nullopt;
    if (!parsed) break;
    return parsed->is_object() ? *parsed : Json::object();
  }
  const auto open = output.find('{');
  const auto close = output.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return Json::object();
  }
  const auto parsed = common::parse_json(output.substr(open, close - open + 1));
  return parsed && parsed->is_object() ? *parsed : Json::object();
}

ProbeReadings probe_windows(const platform::Runner& runner, const fs::path& temp_dir) {
  return decode_vendor_readings(
      parse_json_blob(run_ps(detail::probe_script(), PROBE_TIMEOUT_S, runner), temp_dir));
}

}  // namespace orvo::sensors::oem
