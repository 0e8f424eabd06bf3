// The battery readers against the system: on a machine whose power status reports no battery
// (this one under Wine, a desktop PC) every reading is absent, none made up, even though
// powercfg and PowerShell are missing too.
#include "inventory/battery.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace orvo::inventory {
namespace {

TEST(WindowsBattery, NoBatteryReportedGivesAbsentReadings) {
  SYSTEM_POWER_STATUS st{};
  ASSERT_TRUE(GetSystemPowerStatus(&st));
  if (st.BatteryFlag != 128) {
    GTEST_SKIP() << "this system reports a battery (flag " << int{st.BatteryFlag} << ")";
  }
  EXPECT_FALSE(battery_present());
  EXPECT_EQ(read_health(), BatteryHealth{});
  EXPECT_EQ(read_live(), BatteryLive{});
}

}  // namespace
}  // namespace orvo::inventory
