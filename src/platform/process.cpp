/*
 * Turns a program name into a file and passes it to the platform's runner. PATH searches go
 * through first_on_path, where a callback accepts or passes over each executable; run_process
 * resolves argv[0] with find_companion instead, and returns failures as results.
 */
#include "platform/process.h"

#include <cstdlib>
#include <system_error>

#include "common/text.h"
#include "platform/companion.h"

namespace orvo::platform {
namespace fs = std::filesystem;

std::optional<fs::path> detail::first_on_path(
    std::string_view name, std::string_view path_var,
    const std::function<std::optional<fs::path>(const fs::path&)>& take) {
  const auto names = detail::program_file_names(name);
  for (const auto& dir : common::split(path_var, detail::path_list_separator())) {
    if (dir.empty()) continue;
    const fs::path d(dir);
    if (!d.is_absolute()) continue;  // "." and other relative entries are never searched
    // Every file name is tried in one folder before the next, so folder order outranks name order.
    for (const auto& n : names) {
      const auto p = d / n;
      if (!detail::is_executable_file(p)) continue;
      // A refusal does not end the search; the next name or folder is tried.
      if (auto taken = take(p)) return taken;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> find_program(std::string_view name, std::string_view path_var) {
  if (name.empty()) return std::nullopt;
  // Either slash counts on every system, and such a name never reaches the PATH search.
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) {
    fs::path p(name);
    if (detail::is_executable_file(p)) return p;
    return std::nullopt;
  }
  return detail::first_on_path(name, path_var, [](const fs::path& p) { return p; });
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

RunResult run_process(const std::vector<std::string>& argv, const RunOptions& opts) {
  if (argv.empty()) {
    // The status keeps its default, could_not_start, so only the reason is filled in.
    RunResult res;
    res.error = "nenhum programa indicado";
    return res;
  }
  const auto exe = find_companion(argv[0]);
  if (!exe) {
    RunResult res;
    res.error = "programa não encontrado: " + argv[0];
    return res;
  }
  return detail::run_program(*exe, argv, opts);
}

}  // namespace orvo::platform
