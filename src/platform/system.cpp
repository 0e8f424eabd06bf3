/*
 * Fills in defaults around system lookups: an unset or empty variable gives the fallback, a failed
 * lookup an empty path.
 */
#include "platform/system.h"

#include <cstdlib>

namespace orvo::platform {

std::string get_env_or(std::string_view name, std::string_view fallback) {
  auto v = get_env(name);
  return v && !v->empty() ? *v : std::string(fallback);
}

std::filesystem::path temp_dir() {
  std::error_code ec;
  auto p = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path() : p;
}

}  // namespace orvo::platform
