#include "diskevents/storage.h"

#include "common/numbers.h"
#include "common/text.h"

namespace orvo::diskevents {
namespace fs = std::filesystem;
using common::Json;

namespace detail {

// ---- Child processes.

std::optional<platform::RunResult> run(const std::vector<std::string>& command,
                                       const RunOptions& options) {
  if (command.empty() || !options.runner) return std::nullopt;
  platform::RunOptions ro;
  ro.timeout = options.timeout;
  platform::RunResult r;
  try {
    r = options.runner(command, ro);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!r.started() || r.status == platform::RunResult::Status::timed_out) return std::nullopt;
  r.out = common::sanitize_utf8(r.out);
  r.err = common::sanitize_utf8(r.err);
  return r;
}

namespace {

// The end of the JSON value that starts at `start` (an opening bracket), found by matching
// brackets outside strings; npos when the text ends first.
std::size_t value_end(std::string_view text, std::size_t start) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    }
  }
  return std::string_view::npos;
}

std::optional<Json> value_at(std::string_view text, char opener) {
  const auto start = text.find(opener);
  if (start == std::string_view::npos) return std::nullopt;
  const auto end = value_end(text, start);
  if (end == std::string_view::npos) return std::nullopt;
  return common::parse_json(text.substr(start, end - start));
}

}  // namespace

std::optional<Json> load_json(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  const auto b = text.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return std::nullopt;
  text.remove_prefix(b);
  if (auto j = value_at(text, '{')) return j;
  return value_at(text, '[');
}

std::string normalized_serial(const std::optional<std::string>& serial) {
  return serial ? common::to_lower(common::trim(*serial)) : std::string();
}

}  // namespace detail

// ---- Companion files.

fs::path resource_path(const fs::path& relative, runtime::ToolLocator& tools) {
  std::vector<fs::path> bases;
  try {
    tools.ensure_tools_cached();
    bases = tools.search_roots();
  } catch (const std::exception&) {
    bases.clear();
  }
  if (bases.empty()) {
    bases.push_back(tools.app_dir());
    if (tools.bundle_dir()) bases.push_back(*tools.bundle_dir());
  }
  auto resolved = [&](const fs::path& base) {
    std::error_code ec;
    const auto p = fs::weakly_canonical(fs::absolute(base / relative, ec), ec);
    return ec ? base / relative : p;
  };
  for (const auto& base : bases) {
    const auto p = resolved(base);
    std::error_code ec;
    if (fs::exists(p, ec)) return p;
  }
  return resolved(bases.front());
}

}  // namespace orvo::diskevents
