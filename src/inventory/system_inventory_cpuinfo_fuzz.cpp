// /proc/cpuinfo as the Linux CPU inventory reads it (the /sys folders beside it are empty).
#include "inventory/system_inventory.h"
#include "testing/fuzzing/fuzz_target.h"
#include "testing/fuzzing/fuzz_tree.h"

using namespace orvo::inventory;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static orvo::testing::fuzzing::FuzzTree tree;
  tree.write_file("proc/cpuinfo", orvo::testing::fuzzing::as_text(data, size));
  const CpuInfo cpu = read_cpu_linux({tree.root() / "proc", tree.root() / "sys"});
  orvo::testing::fuzzing::check(cpu_from_json(to_json(cpu)) == cpu,
                                "the CPU record reads back as itself");
  return 0;
}
