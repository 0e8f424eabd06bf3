#include "platform/registry.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace orvo::platform {

bool hklm_key_exists(std::string_view subkey) {
  HKEY key = nullptr;
  const std::wstring path = widen(subkey);
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

}  // namespace orvo::platform
