// The live snapshot's counters from the system: CPU times that grow with work and keep idle
// inside the total, a clock that is a plausible one or absent, no sensor chip folder, and no
// battery state where the system reports no battery.
#include "sensors/hardware_platform.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>

namespace orvo::sensors::detail {
namespace {

TEST(WindowsHardwareCounters, CpuTimesGrowWithWorkAndIdleIsPartOfThem) {
  const auto before = read_cpu_times();
  ASSERT_TRUE(before);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  volatile unsigned spin = 0;
  while (std::chrono::steady_clock::now() < until) spin = spin + 1;
  const auto after = read_cpu_times();
  ASSERT_TRUE(after);
  EXPECT_GT(after->total, before->total);
  EXPECT_GE(after->idle, before->idle);
  EXPECT_LE(after->idle - before->idle, after->total - before->total);
}

TEST(WindowsHardwareCounters, ClockIsPlausibleOrAbsent) {
  if (const auto mhz = read_cpu_frequency_mhz()) {
    EXPECT_GE(*mhz, 100.0);
    EXPECT_LE(*mhz, 10000.0);
  }
  EXPECT_FALSE(platform_hwmon_root());
}

TEST(WindowsHardwareCounters, NoBatteryReportedGivesNoBatteryState) {
  SYSTEM_POWER_STATUS st{};
  ASSERT_TRUE(GetSystemPowerStatus(&st));
  if (st.BatteryFlag != 128) {
    GTEST_SKIP() << "this system reports a battery (flag " << int{st.BatteryFlag} << ")";
  }
  EXPECT_FALSE(read_battery_state());
}

}  // namespace
}  // namespace orvo::sensors::detail
