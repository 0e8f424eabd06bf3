// Windows side of the battery readers: the system's power status, then powercfg and the WMI
// battery classes through the portable readers.
#include "inventory/battery.h"

#include <windows.h>

#include "platform/system.h"

namespace orvo::inventory {
namespace {

std::optional<OsBatteryStatus> os_battery_status() {
  SYSTEM_POWER_STATUS st{};
  if (!GetSystemPowerStatus(&st)) return std::nullopt;
  // 128: no system battery; 255: the status is unknown.
  if (st.BatteryFlag == 128 || st.BatteryFlag == 255) return std::nullopt;
  OsBatteryStatus out;
  if (st.BatteryLifePercent != 255) out.percent = st.BatteryLifePercent;
  if (st.ACLineStatus != 255) out.plugged = st.ACLineStatus == 1;
  if (st.BatteryLifeTime != static_cast<DWORD>(-1)) out.seconds_left = st.BatteryLifeTime;
  return out;
}

WindowsBatterySources sources() {
  return {platform::default_runner(), os_battery_status, platform::temp_dir()};
}

}  // namespace

bool battery_present() { return windows_battery_present(sources()); }
BatteryHealth read_health() { return windows_read_health(sources()); }
BatteryLive read_live() { return windows_read_live(sources()); }

}  // namespace orvo::inventory
