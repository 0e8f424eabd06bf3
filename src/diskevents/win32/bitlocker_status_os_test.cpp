// BitLocker on a Windows without its PowerShell module or manage-bde (as under Wine): the state
// of each wanted volume is "not readable" with the reason, never "off", and the drive letters
// are the system's own.
#include "diskevents/bitlocker_status_os.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "diskevents/bitlocker_status.h"

namespace orvo::diskevents {
namespace {

TEST(WindowsBitLocker, DriveLettersAreTheSystemsInOrder) {
  const auto letters = logical_drive_letters();
  // Wine gives C: to its own drive and Z: to the Linux root.
  EXPECT_NE(std::find(letters.begin(), letters.end(), "C:"), letters.end());
  EXPECT_NE(std::find(letters.begin(), letters.end(), "Z:"), letters.end());
  EXPECT_TRUE(std::is_sorted(letters.begin(), letters.end()));
  for (const auto& l : letters) {
    ASSERT_EQ(l.size(), 2u);
    EXPECT_TRUE(l[0] >= 'A' && l[0] <= 'Z' && l[1] == ':') << l;
  }
}

TEST(WindowsBitLocker, WithoutItsToolsEachVolumeIsUnreadableWithTheReason) {
  const auto vols = list_bitlocker_volumes(std::vector<std::string>{"c:\\", "z:"});
  ASSERT_EQ(vols.size(), 2u);
  EXPECT_EQ(vols[0].mount_point, "C:");
  EXPECT_EQ(vols[1].mount_point, "Z:");
  // The reason depends on the rights: an administrator is told the edition lacks BitLocker.
  const std::string reason = process_is_admin() ? "BitLocker API/módulo indisponível nesta edição"
                                                : "Requer administrador";
  for (const auto& v : vols) {
    EXPECT_FALSE(v.query_ok) << v.mount_point;
    EXPECT_FALSE(v.protected_.has_value()) << v.mount_point;
    EXPECT_EQ(v.detail, reason) << v.mount_point;
  }
  EXPECT_FALSE(any_bitlocker_active(vols));
  const auto c = bitlocker_for_mount("C:\\Users");
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->query_ok);
}

}  // namespace
}  // namespace orvo::diskevents
