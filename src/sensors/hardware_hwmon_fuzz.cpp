// A /sys tree of sensor chips (class/hwmon), package energy counters (class/powercap), thermal
// zones, the board's identity and the power supplies, as the in-process sensor back-end, the CPU
// temperature chain, the laptop vendor probe, the live battery state and the capture's record of
// the Linux sources read it.
#include "sensors/hardware.h"
#include "sensors/hardware_hwmon.h"
#include "sensors/hardware_platform.h"
#include "sensors/oem_probe.h"
#include "sensors/sensor_bridge_detail.h"
#include "sensors/sensor_probe.h"
#include "testing/fuzzing/fuzz_target.h"
#include "testing/fuzzing/fuzz_tree.h"

using namespace orvo::sensors;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static orvo::testing::fuzzing::FuzzTree tree;
  tree.write(orvo::testing::fuzzing::as_text(data, size));
  const auto hwmon = tree.root() / "class" / "hwmon";
  for (const auto& chip : detail::list_hwmon_chips(hwmon)) {
    for (const auto kind : {detail::HwmonKind::temperature, detail::HwmonKind::fan,
                            detail::HwmonKind::voltage, detail::HwmonKind::power}) {
      detail::read_hwmon_inputs(chip, kind);
    }
    detail::sensor_owner(chip);
  }
  detail::hwmon_cpu_temperature(hwmon);
  double now = 0;
  detail::SystemSensorReader reader({hwmon, tree.root() / "class" / "powercap"},
                                    [&now] { return now += 1.0; });
  reader.read();
  reader.read();
  oem::make_result(oem::probe_linux(tree.root()));
  detail::power_supply_battery(tree.root() / "class" / "power_supply");
  sensor_probe::read_linux_sources(tree.root());
  return 0;
}
