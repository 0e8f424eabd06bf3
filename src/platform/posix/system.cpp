/*
 * Answers questions about the running process and its user from the environment, /proc and the
 * password database.
 */
#include "platform/system.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

namespace orvo::platform {

std::optional<std::string> get_env(std::string_view name) {
  // getenv needs a terminated string, which a view does not promise. A variable set to nothing
  // gives an empty string, not nullopt.
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::filesystem::path executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

std::filesystem::path home_dir() {
  // An empty HOME counts as unset and falls through to the password entry.
  if (auto h = get_env("HOME"); h && !h->empty()) return *h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

std::string_view exe_suffix() { return ""; }
long current_pid() { return static_cast<long>(::getpid()); }

std::vector<std::string> program_arguments(int argc, const char* const* argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace orvo::platform
