#include "common/clock.h"

#include <gtest/gtest.h>

#include <ctime>

#include "testing/test_util.h"

namespace orvo::common {
namespace {

// The local time in the zone TZ names, next to the UTC time it should be offset from.
struct Reading {
  std::tm local;
  std::tm expected;
};
Reading read_in_zone(const char* tz, int utc_offset_s) {
  const testing::ScopedEnv zone("TZ", tz);
  ::tzset();  // the C library reads TZ again only when asked
  Reading r{};
  for (;;) {  // until both readings fall in one second
    const std::time_t before = std::time(nullptr);
    r.local = local_now();
    if (std::time(nullptr) != before) continue;
    const std::time_t shifted = before + utc_offset_s;
    ::gmtime_r(&shifted, &r.expected);
    break;
  }
  return r;
}

TEST(LocalNow, FollowsTheSystemTimeZone) {
  const struct {
    const char* tz;
    int utc_offset_s;
  } zones[] = {{"UTC0", 0}, {"<-03>3", -3 * 3600}, {"<+0530>-5:30", 5 * 3600 + 1800}};
  for (const auto& z : zones) {
    const auto [local, expected] = read_in_zone(z.tz, z.utc_offset_s);
    EXPECT_EQ(local.tm_year, expected.tm_year) << z.tz;
    EXPECT_EQ(local.tm_yday, expected.tm_yday) << z.tz;
    EXPECT_EQ(local.tm_hour, expected.tm_hour) << z.tz;
    EXPECT_EQ(local.tm_min, expected.tm_min) << z.tz;
    EXPECT_EQ(local.tm_sec, expected.tm_sec) << z.tz;
  }
  ::tzset();
}

}  // namespace
}  // namespace orvo::common
