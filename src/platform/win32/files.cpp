// Windows side of the crash-safe file write: temporary file, flush, MoveFileExW over the target.
#include <windows.h>

#include <atomic>

#include "platform/files.h"
#include "platform/win32/wide.h"

namespace orvo::platform {

std::string write_file_atomic(const std::filesystem::path& path, std::string_view data,
                              bool durable) {
  static std::atomic<unsigned> counter{0};
  auto tmp = path;
  tmp += L".tmp" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(counter++);
  HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "CreateFileW: erro " + std::to_string(GetLastError());
  std::size_t off = 0;
  while (off < data.size()) {
    DWORD n = 0;
    if (!WriteFile(h, data.data() + off, static_cast<DWORD>(data.size() - off), &n, nullptr)) {
      const auto e = GetLastError();
      CloseHandle(h);
      DeleteFileW(tmp.c_str());
      return "WriteFile: erro " + std::to_string(e);
    }
    off += n;
  }
  if (durable) FlushFileBuffers(h);
  CloseHandle(h);
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | (durable ? MOVEFILE_WRITE_THROUGH : 0);
  if (!MoveFileExW(tmp.c_str(), path.c_str(), flags)) {
    const auto e = GetLastError();
    DeleteFileW(tmp.c_str());
    return "MoveFileExW: erro " + std::to_string(e);
  }
  return {};
}

}  // namespace orvo::platform
