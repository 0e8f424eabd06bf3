#include "diskevents/scratch_os.h"

#include <windows.h>

#include "platform/system.h"

namespace orvo::diskevents::scratch_os {

std::filesystem::path system_root() {
  auto sys = platform::get_env_or("SystemDrive", "C:");
  if (sys.back() != '\\') sys += '\\';
  return sys;
}

std::filesystem::path c_root() { return "C:\\"; }

std::filesystem::path drive_root(const std::string& drive) {
  return drive.empty() || drive.back() == '\\' ? drive : drive + "\\";
}

bool file_names_ignore_case() { return true; }

bool accepts_new_files(const std::filesystem::path&) { return true; }

bool create_new_file(const std::filesystem::path& path) {
  // CREATE_NEW refuses any name that exists, a link included; the C library's "x" mode is not
  // in every Windows C runtime (the system's msvcrt.dll rejects it).
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  return CloseHandle(h) != 0;
}

bool is_link(const std::filesystem::path& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The attributes are read without following the entry, so a junction is seen as one.
void remove_tree(const std::filesystem::path& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return;
  if ((a & FILE_ATTRIBUTE_READONLY) != 0) {
    SetFileAttributesW(path.c_str(), a & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  if ((a & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    DeleteFileW(path.c_str());  // a file, or a file link itself
    return;
  }
  if ((a & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    WIN32_FIND_DATAW fd{};
    HANDLE h = FindFirstFileExW((path / L"*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch,
                                nullptr, 0);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = fd.cFileName;
        if (name != L"." && name != L"..") remove_tree(path / name);
      } while (FindNextFileW(h, &fd));
      FindClose(h);
    }
  }
  // A junction or directory link goes as the link; its target is never entered.
  RemoveDirectoryW(path.c_str());
}

}  // namespace orvo::diskevents::scratch_os
