/*
 * Reports every registry key as absent, whatever name is asked for.
 */
#include "platform/registry.h"

namespace orvo::platform {

bool hklm_key_exists(std::string_view) { return false; }

}  // namespace orvo::platform
