// Writes a whole buffer to a file handle, going on after short writes.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace orvo::platform {

// Empty on success, else "WriteFile: erro " and the error code.
inline std::string write_all(HANDLE h, std::string_view data) {
  std::size_t off = 0;
  while (off < data.size()) {
    DWORD n = 0;
    if (!WriteFile(h, data.data() + off, static_cast<DWORD>(data.size() - off), &n, nullptr)) {
      return "WriteFile: erro " + std::to_string(GetLastError());
    }
    off += n;
  }
  return {};
}

}  // namespace orvo::platform
