// Linux side of the battery readers: the kernel's power_supply class.
#include "inventory/battery.h"

namespace orvo::inventory {

bool battery_present() { return sysfs_battery_present(kPowerSupplyRoot); }
BatteryHealth read_health() { return sysfs_read_health(kPowerSupplyRoot); }
BatteryLive read_live() { return sysfs_read_live(kPowerSupplyRoot); }

}  // namespace orvo::inventory
