// The XML battery report of powercfg, as the report tab and the battery health read it.
#include "inventory/battery.h"
#include "inventory/windows_battery_report.h"
#include "testing/fuzzing/fuzz_target.h"

using namespace orvo::inventory;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto xml = orvo::testing::fuzzing::as_text(data, size);
  parse_windows_report(xml);
  BatteryHealth health = parse_report_health(xml);
  finish_health(health);
  return 0;
}
