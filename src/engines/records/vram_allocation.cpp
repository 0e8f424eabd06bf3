#include "engines/records/vram_allocation.h"

#include <tuple>

namespace orvo::engines {

namespace fields = common::fields;
namespace {

using common::Json;
using fields::field;
using A = VramAllocation;

constexpr auto kFields = std::make_tuple(
    field("buffer_count", &A::buffer_count), field("buffer_sizes_mb", &A::buffer_sizes_mb),
    field("allocated_bytes", &A::allocated_bytes), field("allocated_mb", &A::allocated_mb),
    field("physical_vram_bytes", &A::physical_vram_bytes),
    field("physical_vram_mb", &A::physical_vram_mb),
    field("free_at_start_bytes", &A::free_at_start_bytes),
    field("free_at_start_mb", &A::free_at_start_mb), field("target_bytes", &A::target_bytes),
    field("target_mb", &A::target_mb), field("max_alloc_bytes", &A::max_alloc_bytes),
    field("max_alloc_mb", &A::max_alloc_mb), field("reserve_bytes", &A::reserve_bytes),
    field("reserve_mb", &A::reserve_mb), field("adaptive", &A::adaptive),
    field("coverage_of_target_pct", &A::coverage_of_target_pct),
    field("coverage_of_physical_pct", &A::coverage_of_physical_pct),
    field("reduction_reason", &A::reduction_reason), field("source", &A::source),
    field("tested_mb", &A::tested_mb), field("skipped_patterns", &A::skipped_patterns),
    field("pattern_coverage_complete", &A::pattern_coverage_complete),
    field("gpu_backend", &A::gpu_backend), field("peak_temp_c", &A::peak_temp_c),
    field("mats_cycles", &A::mats_cycles), field("profile", &A::profile));

}  // namespace

Json to_json(const VramAllocation& a) {
  Json j = Json::object();
  fields::put_all(j, a, kFields);
  return j;
}

VramAllocation vram_allocation_from_json(const Json& j) {
  VramAllocation a;
  fields::take_all(j, a, kFields);
  return a;
}

}  // namespace orvo::engines
