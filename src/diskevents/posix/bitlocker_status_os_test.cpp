// BitLocker off Windows: no such volumes, so every wanted letter is "unavailable" with the reason,
// and root counts as the administrator.
#include "diskevents/bitlocker_status_os.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "diskevents/bitlocker_status.h"
#include "platform/powershell.h"

namespace orvo::diskevents {
namespace {

TEST(BitLockerPublic, OffWindowsEveryLetterIsUnavailable) {
  ASSERT_FALSE(platform::kIsWindows);
  // Root is this system's administrator: nothing may ask it to reopen as one.
  EXPECT_EQ(process_is_admin(), ::geteuid() == 0);
  const auto vols = list_bitlocker_volumes(std::vector<std::string>{"d:\\", "/mnt/usb", " e "});
  ASSERT_EQ(vols.size(), 2u);
  EXPECT_EQ(vols[0].mount_point, "D:");
  EXPECT_EQ(vols[1].mount_point, "E:");
  for (const auto& v : vols) {
    EXPECT_FALSE(v.query_ok);
    EXPECT_FALSE(v.protected_.has_value());
    EXPECT_EQ(v.source, "unavailable");
    EXPECT_EQ(v.detail, std::string(platform::kNotWindows));
  }
  const auto none = list_bitlocker_volumes();
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].mount_point, "C:");
  EXPECT_FALSE(any_bitlocker_active());
  EXPECT_EQ(bitlocker_for_mount("c:\\temp")->source, "unavailable");
}

}  // namespace
}  // namespace orvo::diskevents
