#include "platform/drives.h"

#include <gtest/gtest.h>

namespace orvo::platform {
namespace {

DriveRoots fixture() {
  const std::filesystem::path base = ORVO_TESTDATA "/drives";
  return {base / "mountinfo", base / "sys"};
}

TEST(Drives, LinuxMountsMapToWindowsDriveTypes) {
  const auto r = fixture();
  const std::pair<const char*, int> cases[] = {{"C:", kDriveFixed},
                                               {"/media/pen drive", kDriveRemovable},
                                               {"/media/whole", kDriveRemovable},
                                               {"/mnt/share", kDriveRemote},
                                               {"/media/cdrom", kDriveOptical},
                                               {"/run", kDriveRamDisk},
                                               {"/nowhere", kDriveNoRoot}};
  for (const auto& [drive, type] : cases) EXPECT_EQ(drive_type(drive, r), type) << drive;
  EXPECT_EQ(drive_type("", r), std::nullopt);
  EXPECT_EQ(drive_type("C:", {"/nonexistent/mountinfo", "/sys"}), std::nullopt);
}

TEST(Drives, DrivePartIsTheMountPointAndRootPlaysC) {
  const auto r = fixture();
  EXPECT_EQ(drive_part("/media/pen drive/app/OrvoVantrex", r), "/media/pen drive");
  EXPECT_EQ(drive_part("/home/user/app", r), "C:");
  EXPECT_EQ(drive_part("/run/x", r), "/run");
}

}  // namespace
}  // namespace orvo::platform
