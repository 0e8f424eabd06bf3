#include "platform/environment.h"

#include <stdlib.h>

#include <string>

namespace orvo::platform {

bool set_env(std::string_view name, std::string_view value) {
  return ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) == 0;
}

}  // namespace orvo::platform
