// Windows side of the crash-safe file write: temporary file, flush, MoveFileExW over the target.
#include "platform/files.h"

// clang-format off
#include <windows.h>
#include <sddl.h>  // needs the declarations of windows.h first
// clang-format on

#include <atomic>
#include <random>

#include "platform/win32/wide.h"
#include "platform/win32/write_all.h"

namespace orvo::platform {

std::string write_file_atomic(const std::filesystem::path& path, std::string_view data,
                              bool durable) {
  static std::atomic<unsigned> counter{0};
  auto tmp = path;
  tmp += L".tmp" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(counter++);
  HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "CreateFileW: erro " + std::to_string(GetLastError());
  if (auto err = write_all(h, data); !err.empty()) {
    CloseHandle(h);
    DeleteFileW(tmp.c_str());
    return err;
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

namespace orvo::platform {

std::optional<std::filesystem::path> make_private_dir(const std::filesystem::path& parent,
                                                      std::string_view prefix) {
  // A protected access list that grants the folder's owner and the system alone, so that neither
  // a shared temporary folder's inherited rights nor another user can reach the files inside.
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;OW)(A;OICI;FA;;;SY)",
                                                            SDDL_REVISION_1, &sd, nullptr)) {
    return std::nullopt;
  }
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), sd, FALSE};
  std::random_device rd;
  std::optional<std::filesystem::path> made;
  for (int attempt = 0; attempt < 16 && !made; ++attempt) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::wstring name = widen(prefix);
    for (int i = 0; i < 16; ++i) name += static_cast<wchar_t>(kDigits[rd() % 16]);
    const auto dir = parent / name;
    // CreateDirectoryW refuses a name that exists, so a folder prepared by someone else is
    // never taken over.
    if (CreateDirectoryW(dir.c_str(), &sa)) {
      made = dir;
    } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
      break;
    }
  }
  LocalFree(sd);
  return made;
}

}  // namespace orvo::platform
