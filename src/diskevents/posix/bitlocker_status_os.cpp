// Linux has no BitLocker and no drive letters: the root file system plays "C:".
#include "diskevents/bitlocker_status_os.h"

namespace orvo::diskevents {

bool process_is_admin() { return false; }

std::vector<std::string> logical_drive_letters() { return {"C:"}; }

}  // namespace orvo::diskevents
