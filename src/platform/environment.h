// Changing this process's own environment, so that child processes started afterwards inherit
// the value. Not safe against concurrent environment reads in other threads: call it early,
// from the thread that starts the children.
#pragma once

#include <string_view>

namespace orvo::platform {

// Sets name to value. An empty value is kept as an empty text on Linux; Windows has no empty
// variables and removes it. False when the system refused.
bool set_env(std::string_view name, std::string_view value);

}  // namespace orvo::platform
