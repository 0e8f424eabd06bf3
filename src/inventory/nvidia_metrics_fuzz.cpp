// The CSV records of the NVIDIA query tool and the cells the metrics reader interprets.
#include "common/text.h"
#include "inventory/nvidia_metrics.h"
#include "inventory/nvidia_smi.h"
#include "testing/fuzzing/fuzz_target.h"

using namespace orvo::inventory;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (const auto& line : orvo::common::split_lines(orvo::testing::fuzzing::as_text(data, size))) {
    detail::is_gpu_failure_line(line);
    const auto row = detail::parse_csv_record(line);
    if (!row) continue;
    for (const auto& cell : *row) {
      detail::normalize_throttle_reasons(cell);
      detail::is_real_perf_state(cell);
    }
  }
  return 0;
}
