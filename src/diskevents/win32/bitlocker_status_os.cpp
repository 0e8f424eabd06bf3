/*
 * Tells whether the process has administrator rights and lists the drive letters in order, with C:
 * when the system reports none.
 */
#include <windows.h>
// shlobj.h needs windows.h first.
#include <shlobj.h>

#include "diskevents/bitlocker_status_os.h"

namespace orvo::diskevents {

bool process_is_admin() { return IsUserAnAdmin() != FALSE; }

std::vector<std::string> logical_drive_letters() {
  std::vector<std::string> out;
  const DWORD mask = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    // Bit 0 is A:, so a mask of 4 gives C:.
    if (mask & (DWORD{1} << i)) out.push_back(std::string(1, static_cast<char>('A' + i)) + ":");
  }
  if (out.empty()) out.push_back("C:");
  return out;
}

}  // namespace orvo::diskevents
