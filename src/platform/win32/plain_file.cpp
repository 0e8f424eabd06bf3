#include <windows.h>

#include <algorithm>

#include "platform/files.h"

namespace orvo::platform {

namespace {

// The file's bytes, whole or its last max_bytes; see files.h.
std::optional<std::string> read_plain(const std::filesystem::path& path, std::size_t max_bytes,
                                      bool tail) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link or junction as itself; the attribute
  // check below then refuses it.
  HANDLE h = CreateFileW(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<std::string> out;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(h, &info) && GetFileType(h) == FILE_TYPE_DISK &&
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0) {
    const unsigned long long size =
        (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (tail || size <= max_bytes) {
      const auto want = static_cast<std::size_t>(std::min<unsigned long long>(size, max_bytes));
      std::string bytes(want, '\0');
      std::size_t got = 0;
      LARGE_INTEGER start{};
      start.QuadPart = static_cast<LONGLONG>(size - want);
      if (SetFilePointerEx(h, start, nullptr, FILE_BEGIN)) {
        while (got < bytes.size()) {
          DWORD n = 0;
          const DWORD want_now =
              static_cast<DWORD>(std::min<std::size_t>(bytes.size() - got, 1u << 20));
          if (!ReadFile(h, bytes.data() + got, want_now, &n, nullptr) || n == 0) break;
          got += n;
        }
      }
      if (got == bytes.size()) out = std::move(bytes);
    }
  }
  CloseHandle(h);
  return out;
}

}  // namespace

std::optional<std::string> read_plain_file(const std::filesystem::path& path,
                                           std::size_t max_bytes) {
  return read_plain(path, max_bytes, false);
}

std::optional<std::string> read_plain_file_tail(const std::filesystem::path& path,
                                                std::size_t max_bytes) {
  return read_plain(path, max_bytes, true);
}

bool is_plain_dir(const std::filesystem::path& path) {
  const DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attrs & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

}  // namespace orvo::platform
