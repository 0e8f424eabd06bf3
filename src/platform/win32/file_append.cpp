// Windows side of the journal append: FILE_APPEND_DATA makes every WriteFile land at the end of
// the file even when another process appends at the same time.
#include "platform/file_append.h"

#include <windows.h>

#include "platform/win32/wide.h"
#include "platform/win32/write_all.h"

namespace orvo::platform {

std::string append_file(const std::filesystem::path& path, std::string_view data, bool durable) {
  HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "CreateFileW: erro " + std::to_string(GetLastError());
  if (auto err = write_all(h, data); !err.empty()) {
    CloseHandle(h);
    return err;
  }
  if (durable) FlushFileBuffers(h);
  CloseHandle(h);
  return {};
}

}  // namespace orvo::platform
