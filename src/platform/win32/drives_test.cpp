#include "platform/drives.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/system.h"

namespace orvo::platform {
namespace {

TEST(WindowsDrives, DrivePartIsTheRootNameAndItsTypeComesFromTheSystem) {
  EXPECT_EQ(drive_part("c:\\Users\\loja\\relatório.html"), "C:");
  EXPECT_EQ(drive_part("Z:/tmp"), "Z:");
  EXPECT_EQ(drive_part("\\\\servidor\\pasta\\x.txt"), "\\\\SERVIDOR\\PASTA");
  EXPECT_EQ(drive_type("C:"), kDriveFixed);
  EXPECT_EQ(drive_type("C:\\"), kDriveFixed);
  EXPECT_EQ(drive_type(""), std::nullopt);
  // A letter no drive has.
  const auto roots = fixed_volume_roots();
  EXPECT_NE(std::find(roots.begin(), roots.end(), "C:\\"), roots.end());
  for (char letter = 'P'; letter <= 'Y'; ++letter) {
    const std::string d = std::string(1, letter) + ":";
    if (std::find(roots.begin(), roots.end(), d + "\\") != roots.end()) continue;
    if (drive_type(d) == kDriveNoRoot) return;
  }
  ADD_FAILURE() << "no letter between P: and Y: reads as a drive without a root";
}

TEST(WindowsDrives, FreeSpaceOfTheTemporaryFolder) {
  const auto free = free_space(temp_dir());
  ASSERT_TRUE(free);
  EXPECT_GT(*free, 0u);
  EXPECT_EQ(free_space("Q:\\no\\such\\folder"), std::nullopt);
}

}  // namespace
}  // namespace orvo::platform
