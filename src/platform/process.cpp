#include "platform/process.h"

#include <cstdlib>
#include <system_error>

#include "common/text.h"

namespace orvo::platform {
namespace fs = std::filesystem;

#ifdef _WIN32
constexpr char kPathSep = ';';
#else
constexpr char kPathSep = ':';
#endif

namespace {
bool is_executable_file(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return false;
#ifdef _WIN32
  return true;
#else
  const auto perms = fs::status(p, ec).permissions();
  return !ec && (perms & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) !=
                    fs::perms::none;
#endif
}
}  // namespace

std::optional<fs::path> find_program(std::string_view name, std::string_view path_var) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) {
    fs::path p(name);
    if (is_executable_file(p)) return p;
    return std::nullopt;
  }
  std::vector<std::string> names{std::string(name)};
#ifdef _WIN32
  if (fs::path(name).extension().empty()) names.insert(names.begin(), std::string(name) + ".exe");
#endif
  for (const auto& dir : common::split(path_var, kPathSep)) {
    if (dir.empty()) continue;
    const fs::path d(dir);
    if (!d.is_absolute()) continue;  // "." and other relative entries are never searched
    for (const auto& n : names) {
      const auto p = d / n;
      if (is_executable_file(p)) return p;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> find_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  return find_program(name, path ? path : "");
}

Runner default_runner() {
  return [](const std::vector<std::string>& argv, const RunOptions& o) {
    return run_process(argv, o);
  };
}

}  // namespace orvo::platform
