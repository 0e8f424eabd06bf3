// The offscreen 3D check on a real implementation (Dawn on SwiftShader); skipped after checking the
// missing-library state where the library is absent.
#include <gtest/gtest.h>

#include "engines/gpu_engine_wgpu_graphics.h"
#include "engines/testing/wgpu_swiftshader.h"

namespace orvo::engines {
namespace {

TEST(Graphics3dDevice, RendersAFullSizeImageWithDrawnPixels) {
  REQUIRE_WEBGPU();
  const WgpuContext ctx = create_wgpu_context();
  const GraphicsResult r = run_graphics_suite_wgpu(ctx, {.frames = 6});
  EXPECT_EQ(r["backend"], "Vulkan");
  EXPECT_EQ(r["resolution"], "1280x720");
  EXPECT_EQ(r["frames_completed"], 6);
  EXPECT_EQ(r["triangles"], 6 * 128 * 12);
  EXPECT_EQ(r["sample_count"], 900);
  EXPECT_NE(r["crc32"], "00000000");
  // Cubes cover part of the image, the clear colour the rest.
  EXPECT_GT(r["changed_samples"].get<int>(), 0);
  EXPECT_LT(r["changed_samples"].get<int>(), 900);
  EXPECT_EQ(r["passed"], true);
}

TEST(Graphics3dDevice, OddWidthReadsBackPaddedRowsAndAStopEndsTheFrames) {
  REQUIRE_WEBGPU();
  const WgpuContext ctx = create_wgpu_context();
  int asked = 0;
  const GraphicsResult r = run_graphics_suite_wgpu(
      ctx, {.frames = 50, .width = 300, .height = 256, .instances = 16, .stop_event = [&] {
              return ++asked > 3;
            }});
  EXPECT_EQ(r["resolution"], "300x256");
  // 1,280 bytes a row (1,200 of pixels): 80 samples where the pixels alone would give 75.
  EXPECT_EQ(r["sample_count"], 80);
  EXPECT_EQ(r["frames"], 50);
  EXPECT_EQ(r["frames_completed"], 3);
  EXPECT_EQ(r["draw_calls"], 3);
  EXPECT_EQ(r["passed"], true);

  const GraphicsResult none =
      run_graphics_suite_wgpu(ctx, {.frames = 5, .stop_event = [] { return true; }});
  EXPECT_EQ(none["frames_completed"], 0);
  EXPECT_EQ(none["passed"], false);
  EXPECT_EQ(none["skipped"], true);
}

}  // namespace
}  // namespace orvo::engines
