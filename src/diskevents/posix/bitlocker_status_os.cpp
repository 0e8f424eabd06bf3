// Linux has no BitLocker and no drive letters: the root file system plays "C:". A process running
// as root is the administrator, so nothing asks it to reopen as one.
#include "diskevents/bitlocker_status_os.h"

#include "platform/elevation.h"

namespace orvo::diskevents {

bool process_is_admin() { return platform::is_admin(); }

std::vector<std::string> logical_drive_letters() { return {"C:"}; }

}  // namespace orvo::diskevents
