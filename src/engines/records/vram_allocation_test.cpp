#include "engines/records/vram_allocation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvo::engines {
namespace {

using common::Json;

// The record of an 8 GiB card's pool as the OpenCL worker sends it.
constexpr const char* kPoolText =
    R"({"buffer_count": 4, "buffer_sizes_mb": [1945.6, 1945.6, 1945.6, 325.1], )"
    R"("allocated_bytes": 6461241424, "allocated_mb": 6161, "physical_vram_bytes": 8589934592, )"
    R"("physical_vram_mb": 8192, "free_at_start_bytes": null, "free_at_start_mb": null, )"
    R"("target_bytes": 6461241424, "target_mb": 6161, "max_alloc_bytes": 2147483648, )"
    R"("max_alloc_mb": 2048, "reserve_bytes": 1030792151, "reserve_mb": 983, )"
    R"("adaptive": true, "coverage_of_target_pct": 100.0, "coverage_of_physical_pct": 75.2, )"
    R"("reduction_reason": null, "source": "OpenCL"})";

VramAllocation pool() { return vram_allocation_from_json(*common::parse_json(kPoolText)); }

TEST(VramAllocation, RecordsReadBackAsWritten) {
  VramAllocation measured = pool();
  measured.free_at_start_bytes = std::optional<std::int64_t>(7938768896);
  measured.free_at_start_mb = std::optional<std::int64_t>(7571);
  measured.reduction_reason = std::optional<std::string>("alocado 4542 MB de meta 6162 MB");
  measured.source = "nvidia-smi+OpenCL";
  VramAllocation scanned = pool();
  scanned.tested_mb = 0;
  scanned.skipped_patterns = std::vector<std::string>{"march", "walk"};
  scanned.pattern_coverage_complete = false;
  VramAllocation last_opencl = pool();
  last_opencl.peak_temp_c = std::optional<double>();
  last_opencl.mats_cycles = 0;
  VramAllocation last_webgpu = pool();
  last_webgpu.gpu_backend = "vulkan/Vulkan";
  last_webgpu.peak_temp_c = std::optional<double>(86.5);

  for (const auto& a : {VramAllocation{}, pool(), measured, scanned, last_opencl, last_webgpu}) {
    EXPECT_EQ(vram_allocation_from_json(to_json(a)), a) << common::dump(to_json(a));
  }
  EXPECT_EQ(common::dump(to_json(pool())), kPoolText);
  EXPECT_EQ(common::dump(to_json(VramAllocation{})), "{}");  // a run that sized no pool
  EXPECT_TRUE(common::dump(to_json(last_opencl))
                  .ends_with(R"("source": "OpenCL", "peak_temp_c": null, "mats_cycles": 0})"));
}

TEST(VramAllocation, AMissingKeyANullAndAValueStayApart) {
  const auto a = vram_allocation_from_json(
      *common::parse_json(R"({"free_at_start_bytes": null, "free_at_start_mb": 7571})"));
  ASSERT_TRUE(a.free_at_start_bytes);  // present, without a reading
  EXPECT_FALSE(*a.free_at_start_bytes);
  ASSERT_TRUE(a.free_at_start_mb);
  EXPECT_EQ(*a.free_at_start_mb, 7571);
  EXPECT_FALSE(a.reduction_reason);  // missing
  EXPECT_FALSE(a.allocated_mb);      // missing, never 0
  EXPECT_EQ(common::dump(to_json(a)), R"({"free_at_start_bytes": null, "free_at_start_mb": 7571})");
}

TEST(VramAllocation, WrongTypesAndUnknownKeysAreIgnored) {
  const auto a = vram_allocation_from_json(*common::parse_json(
      R"({"buffer_count": "4", "allocated_mb": 1.5, "target_mb": 3100.0, "adaptive": 1, )"
      R"("free_at_start_bytes": "x", "reduction_reason": 5, "source": null, )"
      R"("skipped_patterns": ["march", 3, null, "walk"], "buffer_sizes_mb": {"a": 1}, )"
      R"("driver": "hunt", "profile": 7, "tested_mb": 9223372036854775808})"));
  VramAllocation want;
  want.target_mb = 3100;  // a whole number written with a fraction
  want.skipped_patterns = std::vector<std::string>{"march", "walk"};
  EXPECT_EQ(a, want);
  for (const char* text : {"null", "[]", "\"pool\"", "42"}) {
    EXPECT_EQ(vram_allocation_from_json(*common::parse_json(text)), VramAllocation{}) << text;
  }
}

}  // namespace
}  // namespace orvo::engines
