// The NVMe health query against the system's disks: a disk that does not exist, or one whose
// driver answers neither protocol property (every disk under Wine), gives no log at all, never a
// log of zeros.
#include "diskevents/nvme_win_ioctl.h"

#include <gtest/gtest.h>

namespace orvo::diskevents {
namespace {

TEST(WindowsNvme, MissingOrSilentDisksGiveNoLog) {
  EXPECT_EQ(detail::first_nvme_disk_number(), 0);
  EXPECT_FALSE(read_nvme_health(-1));
  EXPECT_FALSE(read_nvme_health(97));
  EXPECT_FALSE(read_nvme_health(0));
  EXPECT_TRUE(list_nvme_health().empty());
  EXPECT_FALSE(detail::read_linux_health_page("C:\\Windows"));
}

}  // namespace
}  // namespace orvo::diskevents
