#include "platform/system.h"

#include <pwd.h>
#include <unistd.h>

namespace orvo::platform {

std::filesystem::path executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

std::filesystem::path home_dir() {
  if (auto h = get_env("HOME"); h && !h->empty()) return *h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

std::string_view exe_suffix() { return ""; }
long current_pid() { return static_cast<long>(::getpid()); }

}  // namespace orvo::platform
