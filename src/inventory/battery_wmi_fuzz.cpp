// The one-line answers of the WMI battery queries: "key=value;..." for the health, six values
// for the live state.
#include "inventory/battery.h"
#include "testing/fuzzing/fuzz_target.h"

using namespace orvo::inventory;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = orvo::testing::fuzzing::as_text(data, size);
  BatteryHealth health;
  apply_wmi_health(health, text);
  finish_health(health);
  BatteryLive live;
  apply_wmi_live(live, text);
  return 0;
}
