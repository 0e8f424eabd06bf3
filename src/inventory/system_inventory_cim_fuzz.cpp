// The JSON the CIM queries print through PowerShell (processor, memory modules and arrays, video
// controllers, board), as every inventory reader takes it.
#include "inventory/system_inventory.h"
#include "testing/fake_process.h"
#include "testing/fuzzing/fuzz_target.h"

using namespace orvo::inventory;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string out(orvo::testing::fuzzing::as_text(data, size));
  const orvo::platform::Runner runner = [&](const std::vector<std::string>&,
                                            const orvo::platform::RunOptions&) {
    return orvo::testing::exited(out);
  };
  const auto rows = cim_rows(runner, kCpuScript);
  cpu_from_cim(rows);
  ram_from_cim(rows, rows);
  gpu_adapter_from_cim(rows);
  motherboard_from_board(read_board_cim(runner));
  return 0;
}
