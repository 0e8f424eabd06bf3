// The power supplies under /sys/class/power_supply, as the battery readers see them.
#include "inventory/battery.h"
#include "testing/fuzzing/fuzz_target.h"
#include "testing/fuzzing/fuzz_tree.h"

using namespace orvo::inventory;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static orvo::testing::fuzzing::FuzzTree tree;
  tree.write(orvo::testing::fuzzing::as_text(data, size));
  sysfs_battery_present(tree.root());
  sysfs_read_health(tree.root());
  sysfs_read_live(tree.root());
  return 0;
}
