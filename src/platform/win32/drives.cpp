#include <windows.h>

#include <cwctype>

#include "platform/drives.h"
#include "platform/win32/wide.h"

namespace orvo::platform {

std::string drive_part(const std::filesystem::path& path, const DriveRoots&) {
  std::error_code ec;
  const auto abs = std::filesystem::absolute(path, ec);
  if (ec) return {};
  std::wstring root = abs.root_name().wstring();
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
