/*
 * Obtains the event collection of this machine and creates the dated folder its files go into. The
 * source is chosen at compile time: a PowerShell query on Windows, the systemd journal elsewhere.
 * The Windows path runs the query, looks in its output for the path of a JSON file, then reads,
 * checks and parses that file and deletes it; if no such path is found, the output itself is
 * searched for a JSON object. Failures of these steps come back as text in the outcome, whereas
 * out_dir throws when the folder cannot be created.
 */
#include "diskevents/event_scoop.h"

#include <fmt/format.h>

#include <chrono>

#include "common/text.h"
#include "diskevents/event_scoop_os.h"
#include "platform/files.h"
#include "platform/powershell.h"
#include "platform/system.h"
#include "runtime/portable_assets.h"

namespace orvo::diskevents {
namespace {

using common::Json;

std::int64_t now_micros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Parses a collection document; the error is the parser's own message.
std::optional<Json> parse_document(std::string_view text, std::string& error) {
  try {
    Json j = Json::parse(text);
    // Valid JSON of another kind, such as a list or a number, is refused as well.
    if (!j.is_object()) {
      error = "o conteúdo não é um objeto JSON";
      return std::nullopt;
    }
    return j;
  } catch (const Json::exception& e) {
    error = e.what();
    return std::nullopt;
  }
}

}  // namespace

std::string format_roundtrip(std::int64_t unix_micros) {
  std::int64_t secs = unix_micros / 1000000;
  std::int64_t frac = unix_micros % 1000000;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 microsecond gives 0
  // seconds and -1, which becomes -1 seconds and 999999.
  if (frac < 0) {
    frac += 1000000;
    --secs;
  }
  scoop_os::LocalTime lt;
  if (!scoop_os::local_time(secs, lt)) return "";
  const long off = lt.utc_offset_seconds;
  // The sign is printed apart from the digits, so hours and minutes need the absolute value:
  // -12600 seconds gives 3 hours and 30 minutes, written "-03:30".
  const long aoff = off < 0 ? -off : off;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}0{}{:02}:{:02}", lt.year, lt.month,
                     lt.day, lt.hour, lt.minute, lt.second, frac, off < 0 ? '-' : '+', aoff / 3600,
                     (aoff % 3600) / 60);
}

CollectOutcome collect() {
  if constexpr (platform::kIsWindows) {
    return detail::collect_windows(platform::default_runner());
  } else {
    return detail::collect_journal(platform::default_runner(), {}, now_micros());
  }
}

std::filesystem::path out_dir() { return out_dir(runtime::app_dir(), now_micros() / 1000000); }

std::filesystem::path out_dir(const std::filesystem::path& base, std::int64_t unix_seconds) {
  const std::string computer =
      detail::safe_name_part(platform::get_env("COMPUTERNAME").value_or(""), "PC");
  scoop_os::LocalTime lt;
  scoop_os::local_time(unix_seconds, lt);
  const auto dir = base / "RevadAriva" /
                   fmt::format("{}_{:04}{:02}{:02}_{:02}{:02}{:02}", computer, lt.year, lt.month,
                               lt.day, lt.hour, lt.minute, lt.second);
  // A folder that already exists is no error, so two calls within the same second return the same
  // one.
  std::filesystem::create_directories(dir);
  return dir;
}

namespace detail {

std::string safe_name_part(std::string_view text, std::string_view fallback) {
  std::string s = common::trim(common::sanitize_utf8(text));
  for (char& c : s) {
    // Where char is signed, the bytes of accented letters are negative and would pass the test for
    // control characters; the cast keeps them out of it.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) c = '_';
  }
  if (s.empty() || s == "." || s == "..") return std::string(fallback);
  return s;
}

CollectOutcome collect_windows(const platform::Runner& runner) {
  platform::RunOptions opts;
  opts.timeout = std::chrono::seconds(180);
  const auto res = runner({"powershell", "-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
                           std::string(PS_COLLECT)},
                          opts);
  if (!res.started() || res.status == platform::RunResult::Status::timed_out) {
    return {std::nullopt, res.error};
  }
  const std::string out = common::trim(common::decode_utf16_utf8_or_cp1252(res.out));
  const std::string err = common::decode_utf16_utf8_or_cp1252(res.err);

  // Warnings may come before the path, so the path is looked for from the last line up.
  std::optional<std::filesystem::path> file;
  const auto lines = common::split_lines(out);
  for (auto it = lines.rbegin(); it != lines.rend() && !file; ++it) {
    std::string candidate = common::trim(*it);
    while (!candidate.empty() && candidate.front() == '"') candidate.erase(0, 1);
    while (!candidate.empty() && candidate.back() == '"') candidate.pop_back();
    // The length is tested first because the subtraction would wrap around on a shorter line and
    // substr would throw.
    if (candidate.size() < 5 ||
        common::ascii_lower(candidate.substr(candidate.size() - 5)) != ".json") {
      continue;
    }
    std::error_code ec;
    // With the error code, a line that cannot be examined counts as no file and the search goes on
    // instead of throwing.
    if (std::filesystem::is_regular_file(candidate, ec)) file = candidate;
  }

  if (file) {
    std::string why;
    std::optional<Json> doc;
    const auto body = platform::read_file(*file);
    if (!body) {
      why = "não foi possível ler " + file->string();
    } else if (!common::is_valid_utf8(*body)) {
      why = "o arquivo não é UTF-8 válido";
    } else {
      doc = parse_document(*body, why);
    }
    // Returns before the removal below, so a file that could not be read or parsed stays on disk.
    if (!doc) return {std::nullopt, fmt::format("Falha ao ler JSON UTF-8: {}\n{}", why, err)};
    std::error_code ec;
    // The document is already in memory, so a failed deletion does not spoil the result.
    std::filesystem::remove(*file, ec);
    return {event_collection_from_json(*doc), ""};
  }

  if (out.empty()) {
    return {std::nullopt,
            fmt::format("PowerShell não retornou dados (code={}).\n{}", res.exit_code, err)};
  }
  // Takes everything from the first opening to the last closing brace: for WARN {"a":1} that is
  // positions 5 to 11, seven characters.
  const auto first = out.find('{');
  const auto last = out.rfind('}');
  if (first == std::string::npos || last == std::string::npos || last < first) {
    return {std::nullopt,
            fmt::format("JSON inválido.\nSTDOUT:\n{}\nSTDERR:\n{}",
                        common::cut_codepoints(out, 2000), common::cut_codepoints(err, 1000))};
  }
  std::string why;
  const auto doc = parse_document(std::string_view(out).substr(first, last - first + 1), why);
  if (!doc) return {std::nullopt, why};
  return {event_collection_from_json(*doc), ""};
}

}  // namespace detail
}  // namespace orvo::diskevents
