// Which drive a path lives on and what kind of drive that is, with the Windows drive-type codes
// (0 unknown, 1 no root, 2 removable, 3 fixed, 4 remote, 5 optical, 6 RAM disk).
// On Linux a "drive" is a mount point; the root file system plays "C:".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvo::platform {

enum DriveType : int {
  kDriveUnknown = 0,
  kDriveNoRoot = 1,
  kDriveRemovable = 2,
  kDriveFixed = 3,
  kDriveRemote = 4,
  kDriveOptical = 5,
  kDriveRamDisk = 6,
};

// Where the Linux side reads mounts and block devices; tests point these at fixture trees.
struct DriveRoots {
  std::filesystem::path mountinfo = "/proc/self/mountinfo";
  std::filesystem::path sys = "/sys";
};

// The drive part of an absolute path: "E:" on Windows (a share's root for UNC paths); on Linux
// the mount point that holds it, with "/" given as "C:". Empty when it cannot be found.
std::string drive_part(const std::filesystem::path& path, const DriveRoots& roots = {});

// The type of a drive named as drive_part gives it; nullopt when the query fails.
std::optional<int> drive_type(const std::string& drive, const DriveRoots& roots = {});

}  // namespace orvo::platform

namespace orvo::platform {

// Roots of the fixed local volumes: "C:\"-style roots from the logical-drive mask on Windows; on
// Linux the mount points of local block-device file systems (pseudo and network file systems
// left out), "/" given as "/".
std::vector<std::string> fixed_volume_roots(const DriveRoots& roots = {});

// Sets or clears the hidden attribute of a folder (Windows); a no-op elsewhere. False on failure.
bool set_hidden(const std::filesystem::path& path, bool hidden);

// Free bytes of the volume holding path; nullopt on error.
std::optional<std::uint64_t> free_space(const std::filesystem::path& path);

}  // namespace orvo::platform
