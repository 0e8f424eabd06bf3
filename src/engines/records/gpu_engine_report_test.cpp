#include "engines/records/gpu_engine_report.h"

#include <gtest/gtest.h>

namespace orvo::engines {
namespace {

using common::Json;

TEST(GpuEngineReport, ReadsBackAsWrittenWithItsKeysInOrder) {
  GpuEngineReport r;
  r.engine = "Vulkan";
  r.backend = "Vulkan";
  r.gpu_name = "SwiftShader Device";
  r.allocated_mb = 410;
  r.buffer_count = 2;
  r.graphics = *common::parse_json(R"({"mode": "offscreen", "passed": true})");
  r.duration_s = 3.142;
  const std::string text =
      R"({"engine": "Vulkan", "backend": "Vulkan", "gpu_name": "SwiftShader Device", )"
      R"("allocated_mb": 410, "buffer_count": 2, "hold_errors": 0, )"
      R"("graphics": {"mode": "offscreen", "passed": true}, "duration_s": 3.142, "passed": true})";
  EXPECT_EQ(common::dump(to_json(r)), text);
  EXPECT_EQ(gpu_engine_report_from_json(to_json(r)), r);
  EXPECT_EQ(common::dump(to_json(gpu_engine_report_from_json(*common::parse_json(text)))), text);
}

TEST(GpuEngineReport, ReadingIsTolerantAndNeverCallsAMissingOutcomeAPass) {
  const auto r = gpu_engine_report_from_json(*common::parse_json(
      R"({"engine": 12, "allocated_mb": "410", "graphics": [1], "duration_s": 1, "x": null})"));
  EXPECT_EQ(r.engine, "");
  EXPECT_EQ(r.allocated_mb, 0);
  EXPECT_EQ(r.graphics, Json::object());
  EXPECT_EQ(r.duration_s, 1.0);
  EXPECT_FALSE(r.passed);
  EXPECT_FALSE(gpu_engine_report_from_json(Json("report")).passed);
}

}  // namespace
}  // namespace orvo::engines
