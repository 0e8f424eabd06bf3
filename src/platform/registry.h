// Read-only questions to the Windows registry. Elsewhere there is no registry and every key is
// missing. Thread-safe.
#pragma once

#include <string_view>

namespace orvo::platform {

// Whether the key (a path below HKEY_LOCAL_MACHINE, backslash-separated) opens for reading.
bool hklm_key_exists(std::string_view subkey);

}  // namespace orvo::platform
