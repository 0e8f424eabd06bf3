// The text of `dmidecode -t 16,17`: memory arrays and the modules in their slots.
#include "inventory/system_inventory.h"
#include "testing/fuzzing/fuzz_target.h"

using namespace orvo::inventory;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const RamSummary ram = ram_from_dmidecode(orvo::testing::fuzzing::as_text(data, size));
  orvo::testing::fuzzing::check(ram_summary_from_json(to_json(ram)) == ram,
                                "the memory record reads back as itself");
  return 0;
}
