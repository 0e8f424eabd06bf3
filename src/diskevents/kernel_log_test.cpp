#include "diskevents/kernel_log.h"

#include <gtest/gtest.h>

#include "testing/test_util.h"

namespace orvo::diskevents {
namespace {

// Records whose time field no kernel would write (before boot, past the end of the clock) are
// left out rather than placed in time by arithmetic on them.
TEST(KernelLog, RecordsWithImpossibleTimesAreLeftOut) {
  testing::TempDir dir;
  testing::write_text(dir / "kmsg",
                      "4,1,-1000000,-;mce: [Hardware Error]: Machine check events logged\n"
                      "4,2,9223372036854775807,-;mce: [Hardware Error]: Machine check events "
                      "logged\n"
                      "4,3,2000000,-;mce: [Hardware Error]: Machine check events logged\n");
  const auto r = read_kernel_events<WheaEvent>({dir / "kmsg", 1'700'000'000'000'000}, 0);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(r.events[0].record_id, 3);
}

}  // namespace
}  // namespace orvo::diskevents
