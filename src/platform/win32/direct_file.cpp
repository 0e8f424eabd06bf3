// Windows side: CreateFileW with FILE_FLAG_NO_BUFFERING | FILE_FLAG_WRITE_THROUGH, positioned
// transfers through OVERLAPPED offsets, and the handle's mode read back from the kernel.
#include "platform/direct_file.h"

#include <windows.h>

namespace orvo::platform {
namespace {

// The causes callers tell apart, under their portable names; the rest keep the system's code.
std::error_code portable(DWORD e) {
  switch (e) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return std::make_error_code(std::errc::no_space_on_device);
    case ERROR_WRITE_PROTECT:
      return std::make_error_code(std::errc::read_only_file_system);
    case ERROR_CRC:
    case ERROR_IO_DEVICE:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE:
      return std::make_error_code(std::errc::io_error);
    case ERROR_ACCESS_DENIED:
      return std::make_error_code(std::errc::permission_denied);
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return std::make_error_code(std::errc::file_exists);
    case ERROR_INVALID_PARAMETER:
      return std::make_error_code(std::errc::invalid_argument);
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return std::make_error_code(std::errc::not_enough_memory);
    case ERROR_NOT_READY:
      return std::make_error_code(std::errc::no_such_device);
    case ERROR_NOT_SUPPORTED:
      return std::make_error_code(std::errc::not_supported);
    default:
      return {static_cast<int>(e), std::system_category()};
  }
}

OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(offset);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return ov;
}

// NtQueryInformationFile's FileModeInformation: the flags the kernel keeps for the handle.
struct IoStatus {
  union {
    LONG status;
    void* pointer;
  };
  ULONG_PTR information;
};
constexpr int kFileModeInformation = 16;
constexpr ULONG kWriteThrough = 0x2, kNoIntermediateBuffering = 0x8;

class WinDirectFile final : public DirectFile {
 public:
  explicit WinDirectFile(HANDLE h) : h_(h) {}
  ~WinDirectFile() override { CloseHandle(h_); }
  WinDirectFile(const WinDirectFile&) = delete;
  WinDirectFile& operator=(const WinDirectFile&) = delete;

  std::size_t read_at(std::uint64_t offset, std::uint8_t* data, std::size_t n,
                      std::error_code& ec) override {
    OVERLAPPED ov = at(offset);
    DWORD got = 0;
    if (!ReadFile(h_, data, static_cast<DWORD>(n), &got, &ov)) {
      const DWORD e = GetLastError();
      if (e != ERROR_HANDLE_EOF) ec = portable(e);
    }
    return got;
  }
  void write_at(std::uint64_t offset, const std::uint8_t* data, std::size_t n,
                std::error_code& ec) override {
    while (n > 0) {
      OVERLAPPED ov = at(offset);
      DWORD done = 0;
      if (!WriteFile(h_, data, static_cast<DWORD>(n), &done, &ov)) {
        ec = last_os_error();
        return;
      }
      if (done == 0) {
        ec = std::make_error_code(std::errc::no_space_on_device);
        return;
      }
      data += done;
      offset += done;
      n -= done;
    }
  }
  std::error_code sync() override {
    return FlushFileBuffers(h_) ? std::error_code() : last_os_error();
  }
  bool bypasses_cache() const override {
    using QueryFn = LONG(WINAPI*)(HANDLE, IoStatus*, void*, ULONG, int);
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    void* proc =
        ntdll ? reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryInformationFile")) : nullptr;
    if (!proc) return false;
    IoStatus io{};
    ULONG mode = 0;
    if (reinterpret_cast<QueryFn>(proc)(h_, &io, &mode, sizeof mode, kFileModeInformation) != 0) {
      return false;
    }
    return (mode & kNoIntermediateBuffering) != 0 && (mode & kWriteThrough) != 0;
  }

 private:
  HANDLE h_;
};

}  // namespace

std::error_code last_os_error() { return portable(GetLastError()); }

std::unique_ptr<DirectFile> DirectFile::open(const std::filesystem::path& path, bool create_new,
                                             std::error_code& ec) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link as itself; the type check below then refuses it.
  HANDLE h = CreateFileW(
      path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
      create_new ? CREATE_NEW : OPEN_EXISTING,
      FILE_FLAG_NO_BUFFERING | FILE_FLAG_WRITE_THROUGH | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    ec = last_os_error();
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    CloseHandle(h);
    ec = std::make_error_code(std::errc::not_supported);
    return nullptr;
  }
  ec.clear();
  return std::make_unique<WinDirectFile>(h);
}

}  // namespace orvo::platform
