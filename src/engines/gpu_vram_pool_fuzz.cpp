// The NVIDIA query tool's GPU listing ("index, name, pci.bus_id") and its telemetry cells, as the
// VRAM pool and the GPU worker match and read them.
#include "common/text.h"
#include "engines/gpu_vram_pool.h"
#include "engines/gpu_worker.h"
#include "inventory/nvidia_smi.h"
#include "testing/fuzzing/fuzz_target.h"

using namespace orvo::engines;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = orvo::testing::fuzzing::as_text(data, size);
  std::vector<std::vector<std::string>> listing;
  for (const auto& line : orvo::common::split_lines(text)) {
    if (auto cells = orvo::inventory::detail::parse_csv_record(line)) {
      listing.push_back(std::move(*cells));
    }
  }
  const auto rows = detail::parse_nvidia_gpu_rows(listing);
  detail::match_nvidia_gpu(rows, "NVIDIA GeForce RTX 2080 SUPER", 0x0c);
  detail::match_nvidia_gpu(rows, "NVIDIA GeForce RTX 2080 SUPER", std::nullopt);
  for (const auto& line : orvo::common::split_lines(text)) {
    for (const auto& cell : orvo::common::split(line, ',')) {
      parse_telemetry_value(cell);
      detail::parse_pci_bus(orvo::common::trim(cell));
    }
  }
  return 0;
}
