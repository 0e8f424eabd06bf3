// Windows side of the crash-safe file write: a new temporary file, flush, MoveFileExW over the
// target.
#include "platform/files.h"

// clang-format off
#include <windows.h>
#include <sddl.h>  // needs the declarations of windows.h first
// clang-format on

#include <exception>

#include "platform/win32/wide.h"
#include "platform/win32/write_all.h"

namespace orvo::platform::detail {

std::string write_file_atomic(const std::filesystem::path& path, const PieceProducer& produce,
                              bool durable, const std::function<std::string()>& next_suffix) {
  // CREATE_NEW makes the file new and ours: a name that is taken, by a planted link or junction
  // as much as by a file, fails the open. With FILE_FLAG_OPEN_REPARSE_POINT a reparse point
  // would be opened as itself, never followed, and the check below refuses it.
  std::filesystem::path tmp;
  HANDLE h = INVALID_HANDLE_VALUE;
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 0; attempt < 8 && h == INVALID_HANDLE_VALUE; ++attempt) {
    tmp = path;
    tmp += L".tmp" + widen(next_suffix());
    h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      error = GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
    }
  }
  if (h == INVALID_HANDLE_VALUE) return "CreateFileW: erro " + std::to_string(error);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || info.nNumberOfLinks != 1) {
    CloseHandle(h);
    return "arquivo temporário recusado: não é um arquivo novo";
  }
  std::string err;
  try {
    produce([&](std::string_view piece) {
      if (err.empty()) err = write_all(h, piece);
      return err.empty();
    });
  } catch (const std::exception& e) {
    err = std::string("texto: ") + e.what();
  }
  if (!err.empty()) {
    CloseHandle(h);
    DeleteFileW(tmp.c_str());
    return err;
  }
  if (durable) FlushFileBuffers(h);
  CloseHandle(h);
  // MoveFileExW replaces the name at path, so a link planted there is replaced, not followed.
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | (durable ? MOVEFILE_WRITE_THROUGH : 0);
  if (!MoveFileExW(tmp.c_str(), path.c_str(), flags)) {
    const auto e = GetLastError();
    DeleteFileW(tmp.c_str());
    return "MoveFileExW: erro " + std::to_string(e);
  }
  return {};
}

}  // namespace orvo::platform::detail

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
  std::optional<std::filesystem::path> made;
  for (int attempt = 0; attempt < 16 && !made; ++attempt) {
    const auto dir = parent / widen(std::string(prefix) + detail::random_suffix());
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
