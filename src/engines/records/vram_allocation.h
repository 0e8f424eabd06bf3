// The VRAM pool's allocation record as the GPU workers send it (gpu_allocation) and the scan
// cycles and the run report copy it. A pool writes all of its 19 figures; copies add the keys at
// the end of the record. An empty record stands for a run that sized no pool, so every member
// may be missing, and a missing one is never written. Plain values, no shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/record_fields.h"

namespace orvo::engines {

struct VramAllocation {
  // The pool's figures, in the order of the record. Sizes in MiB are whole MiB cut down.
  std::optional<std::int64_t> buffer_count{};
  std::optional<std::vector<double>> buffer_sizes_mb{};  // one decimal
  std::optional<std::int64_t> allocated_bytes{};
  std::optional<std::int64_t> allocated_mb{};
  std::optional<std::int64_t> physical_vram_bytes{};
  std::optional<std::int64_t> physical_vram_mb{};
  common::Nullable<std::int64_t> free_at_start_bytes{};  // null: no reading
  common::Nullable<std::int64_t> free_at_start_mb{};     // null: no reading, or a reading of 0
  std::optional<std::int64_t> target_bytes{};
  std::optional<std::int64_t> target_mb{};
  std::optional<std::int64_t> max_alloc_bytes{};
  std::optional<std::int64_t> max_alloc_mb{};
  std::optional<std::int64_t> reserve_bytes{};
  std::optional<std::int64_t> reserve_mb{};
  std::optional<bool> adaptive{};
  std::optional<double> coverage_of_target_pct{};    // one decimal
  std::optional<double> coverage_of_physical_pct{};  // one decimal
  common::Nullable<std::string> reduction_reason{};  // null: nothing was cut
  std::optional<std::string> source{};  // "OpenCL", "nvidia-smi+OpenCL", "wgpu/<backend>", ...

  // Keys other records add to their copies.
  std::optional<std::int64_t> tested_mb{};  // MiB scanned, in a scan's copy
  // Pattern keys a scan engine could not run, and whether it ran every requested one.
  std::optional<std::vector<std::string>> skipped_patterns{};
  std::optional<bool> pattern_coverage_complete{};
  std::optional<std::string> gpu_backend{};   // of a WebGPU worker, "vulkan/Vulkan"
  common::Nullable<double> peak_temp_c{};     // in a worker's last record; null: no reading
  std::optional<std::int64_t> mats_cycles{};  // number of the last scan cycle, 0 when none ran
  std::optional<std::string> profile{};       // the GPU profile, in the copy a report keeps

  bool operator==(const VramAllocation&) const = default;
};

common::Json to_json(const VramAllocation& a);
// Tolerant: anything but an object gives the empty record.
VramAllocation vram_allocation_from_json(const common::Json& j);

}  // namespace orvo::engines
