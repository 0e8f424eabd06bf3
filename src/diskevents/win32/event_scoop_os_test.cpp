// Local time as the collector and the watchers' queries write it: the system zone's wall clock
// (the one the event log's dates are in), whose fields less the offset are the same instant in
// UTC, in every season.
#include "diskevents/event_scoop_os.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <ctime>
#include <vector>

#include "testing/test_util.h"

namespace orvo::diskevents::scoop_os {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(int y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - static_cast<int>(era * 400);
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

TEST(WindowsLocalTime, FieldsLessTheOffsetAreTheInstant) {
  // Southern and northern summers and winters, a leap day, the far side of 2038.
  for (const std::int64_t t :
       {86400LL, 1540000000LL, 1561939200LL, 1700000000LL, 1709208000LL, 4102444800LL}) {
    LocalTime lt;
    ASSERT_TRUE(local_time(t, lt)) << t;
    const std::int64_t wall = days_from_civil(lt.year, lt.month, lt.day) * 86400 + lt.hour * 3600 +
                              lt.minute * 60 + lt.second;
    EXPECT_EQ(wall - lt.utc_offset_seconds, t) << t;
    EXPECT_EQ(lt.utc_offset_seconds % 900, 0) << t;
  }
}

TEST(WindowsLocalTime, SystemsZoneEvenWithATzVariable) {
  // Windows ignores TZ, the C runtime follows it: a fixed zone far from the system's tells them
  // apart.
  TIME_ZONE_INFORMATION tzi{};
  GetTimeZoneInformation(&tzi);
  const char* zone = tzi.Bias == -540 ? "ORV3" : "ORV-9";
  const std::vector<std::int64_t> times = {1540000000, 1561939200, 1700000000};
  std::vector<LocalTime> got(times.size());
  {
    testing::ScopedEnv tz("TZ", zone);
    _tzset();
    for (std::size_t i = 0; i < times.size(); ++i) EXPECT_TRUE(local_time(times[i], got[i]));
  }
  _tzset();
  for (std::size_t i = 0; i < times.size(); ++i) {
    // Seconds since 1601 in 100 ns units: what the system's own conversion takes.
    const ULONGLONG ticks = (static_cast<ULONGLONG>(times[i]) + 11644473600ULL) * 10000000ULL;
    const FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME utc{}, local{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &utc));
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local));
    const LocalTime& lt = got[i];
    EXPECT_EQ((std::vector<int>{lt.year, lt.month, lt.day, lt.hour, lt.minute, lt.second}),
              (std::vector<int>{local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute,
                                local.wSecond}))
        << times[i];
  }
}

}  // namespace
}  // namespace orvo::diskevents::scoop_os
