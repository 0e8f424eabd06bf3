// The two operating-system facts the BitLocker state needs: whether this process is elevated and
// which drive letters exist. Kept free of third-party headers so the Windows side compiles alone.
#pragma once

#include <string>
#include <vector>

namespace orvo::diskevents {

// True when the process runs elevated on Windows; false elsewhere or when the call fails.
bool process_is_admin();

// "A:" to "Z:" for each drive the system reports; "C:" alone when it reports none or fails.
std::vector<std::string> logical_drive_letters();

}  // namespace orvo::diskevents
