// Windows side of the journal append: FILE_APPEND_DATA makes every WriteFile land at the end of
// the file even when another process appends at the same time.
#include "platform/file_append.h"

#include <windows.h>

#include "platform/win32/write_all.h"

namespace orvo::platform::detail {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::string win_error(const char* what) {
  return std::string(what) + ": erro " + std::to_string(GetLastError());
}

// What the open file is, or why it is refused.
std::string check_open_file(HANDLE h, const std::optional<FileIdentity>& expected,
                            FileIdentity& id) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return win_error("GetFileInformationByHandle");
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return std::string(kRefusedLink);
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || GetFileType(h) != FILE_TYPE_DISK) {
    return std::string(kRefusedNotPlain);
  }
  if (info.nNumberOfLinks != 1) return std::string(kRefusedManyNames);
  id = {info.dwVolumeSerialNumber,
        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  if (expected && *expected != id) return std::string(kRefusedSwapped);
  return {};
}

// Writes data at the end of the file whole, or cuts the file back to where it ended, so that a
// line cut short (a full disk) is never left for the next line to be glued to. The other
// appenders of this program wait on a lock of one byte far past any end of file, which locks
// out no data.
std::string append_whole(HANDLE h, std::string_view data) {
  OVERLAPPED lock_at{};
  lock_at.Offset = 0xFFFFFFFF;
  lock_at.OffsetHigh = 0x7FFFFFFF;
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lock_at)) return win_error("LockFileEx");
  LARGE_INTEGER size{};
  std::string err;
  if (!GetFileSizeEx(h, &size)) {
    err = win_error("GetFileSizeEx");
  } else {
    err = write_all(h, data);
  }
  if (!err.empty() && size.QuadPart >= 0) {
    // An appending handle cannot set the end of file; a second handle to the same open file
    // (never the path, which may name another file by now) can.
    HANDLE w = ReOpenFile(h, GENERIC_WRITE, kShareAll, 0);
    if (w == INVALID_HANDLE_VALUE || !SetFilePointerEx(w, size, nullptr, FILE_BEGIN) ||
        !SetEndOfFile(w)) {
      err += "; " + win_error("SetEndOfFile");
    }
    if (w != INVALID_HANDLE_VALUE) CloseHandle(w);
  }
  UnlockFileEx(h, 0, 1, 0, &lock_at);
  return err;
}

}  // namespace

std::string append_checked(const std::filesystem::path& path, std::string_view data, bool durable,
                           const std::optional<FileIdentity>& expected, FileIdentity& written) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link or junction at the path as itself, never
  // what it points to; the check then refuses it. Reading is asked for because the lock needs it.
  HANDLE h =
      CreateFileW(path.c_str(), GENERIC_READ | FILE_APPEND_DATA, kShareAll, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win_error("CreateFileW");
  FileIdentity id;
  auto err = check_open_file(h, expected, id);
  if (err.empty()) err = append_whole(h, data);
  if (err.empty() && durable) FlushFileBuffers(h);
  CloseHandle(h);
  if (err.empty()) written = id;
  return err;
}

}  // namespace orvo::platform::detail
