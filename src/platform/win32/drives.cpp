#include "platform/drives.h"

#include <windows.h>

#include <cwctype>

#include "platform/win32/wide.h"

namespace orvo::platform {

std::string drive_part(const std::filesystem::path& path, const DriveRoots&) {
  // A share's root is its first two names ("\\\\server\\share"); the C++ library takes such a
  // path for one relative to the current drive, so it is read before any absolute().
  std::wstring text = path.wstring();
  for (auto& c : text) c = c == L'/' ? L'\\' : c;
  std::wstring root;
  if (text.rfind(L"\\\\", 0) == 0 && text.rfind(L"\\\\?\\", 0) != 0 && text.size() > 2) {
    const auto server_end = text.find(L'\\', 2);
    root = text.substr(
        0, server_end == std::wstring::npos ? server_end : text.find(L'\\', server_end + 1));
  } else {
    std::error_code ec;
    const auto abs = std::filesystem::absolute(path, ec);
    if (ec) return {};
    root = abs.root_name().wstring();
  }
  for (auto& c : root) c = static_cast<wchar_t>(std::towupper(c));
  return narrow(root);
}

std::optional<int> drive_type(const std::string& drive, const DriveRoots&) {
  if (drive.empty()) return std::nullopt;
  std::wstring root = widen(drive);
  if (root.back() != L'\\') root += L'\\';
  return static_cast<int>(GetDriveTypeW(root.c_str()));
}

}  // namespace orvo::platform

namespace orvo::platform {

std::vector<std::string> fixed_volume_roots(const DriveRoots&) {
  std::vector<std::string> out;
  const DWORD mask = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if (!(mask & (1u << i))) continue;
    std::string root = std::string(1, static_cast<char>('A' + i)) + ":\\";
    if (GetDriveTypeW(widen(root).c_str()) == DRIVE_FIXED) out.push_back(root);
  }
  return out;
}

bool set_hidden(const std::filesystem::path& path, bool hidden) {
  return SetFileAttributesW(path.c_str(), hidden ? FILE_ATTRIBUTE_HIDDEN : FILE_ATTRIBUTE_NORMAL) !=
         0;
}

std::optional<std::uint64_t> free_space(const std::filesystem::path& path) {
  ULARGE_INTEGER avail{};
  if (!GetDiskFreeSpaceExW(path.c_str(), &avail, nullptr, nullptr)) return std::nullopt;
  return avail.QuadPart;
}

}  // namespace orvo::platform
