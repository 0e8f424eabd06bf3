// The WebGPU engine on a real implementation (Dawn on SwiftShader); each test is skipped after
// checking the missing-library state where the library is absent.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engines/gpu_engine_wgpu.h"
#include "engines/testing/wgpu_swiftshader.h"

namespace orvo::engines {
namespace {

TEST(WgpuDevice, ListNamesTheSwiftShaderAdapter) {
  REQUIRE_WEBGPU();
  const auto all = list_wgpu_gpus();
  ASSERT_FALSE(all.empty()) << "no adapter: is the SwiftShader ICD installed?";
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const std::string& e) {
    return e.find("SwiftShader") != std::string::npos && e.find("[Vulkan]") != std::string::npos;
  })) << all.front();
  EXPECT_EQ(list_wgpu_gpus("vulkan"), all);
  EXPECT_TRUE(list_wgpu_gpus("dx12").empty());
}

TEST(WgpuDevice, ContextHasTheSevenPipelinesAndTheAdapterBindingLimit) {
  REQUIRE_WEBGPU();
  const WgpuContext ctx = create_wgpu_context();
  EXPECT_NE(ctx.gpu_name.find("SwiftShader"), std::string::npos) << ctx.gpu_name;
  EXPECT_EQ(ctx.backend, "Vulkan");
  ASSERT_EQ(ctx.pipelines.size(), WGPU_ENTRY_POINTS.size());
  for (const auto entry : WGPU_ENTRY_POINTS) {
    const auto it = ctx.pipelines.find(entry);
    ASSERT_NE(it, ctx.pipelines.end()) << entry;
    EXPECT_TRUE(it->second) << entry;
  }
  EXPECT_TRUE(ctx.layout && ctx.err_buffer && ctx.params_buffer);
  // The device got the adapter's limits: bindings above the 128 MiB default are allowed.
  EXPECT_GT(ctx.max_binding_bytes, 134217728);
  EXPECT_GE(ctx.adapter_max_buffer_bytes, ctx.max_binding_bytes);
}

TEST(WgpuDevice, PoolIsAllocatedAndReleased) {
  REQUIRE_WEBGPU();
  const WgpuContext ctx = create_wgpu_context();
  std::vector<std::string> notes;
  // Most of the adapter's share is left out so the pool stays small on this shared machine.
  VramPool pool =
      allocate_wgpu_pool(ctx, {.compute_overhead_bytes = ctx.adapter_max_buffer_bytes / 4,
                               .notify = [&](const std::string& t) { notes.push_back(t); }});
  ASSERT_GE(pool.buffer_count(), 1);
  std::int64_t sum = 0;
  for (const auto& b : pool.buffers) {
    EXPECT_TRUE(b.handle);
    EXPECT_EQ(b.size_bytes % 4, 0);
    EXPECT_LE(b.size_bytes, pool.max_alloc_bytes);
    sum += b.size_bytes;
  }
  EXPECT_EQ(pool.total_bytes, sum);
  EXPECT_EQ(pool.total_bytes, pool.target_bytes);
  EXPECT_TRUE(notes.empty()) << notes.front();
  EXPECT_EQ(pool.source, "wgpu/Vulkan");
  EXPECT_EQ(pool.physical_vram_bytes, ctx.adapter_max_buffer_bytes);
  release_wgpu_pool(&pool);
  EXPECT_EQ(pool.buffer_count(), 0);
  EXPECT_EQ(pool.total_bytes, 0);
}

TEST(WgpuDevice, OversizedBufferIsReportedThroughTheErrorScope) {
  REQUIRE_WEBGPU();
  const WgpuContext ctx = create_wgpu_context();
  const auto usage = platform::wgpu::buffer_usage::kStorage;
  const BufferAttempt too_big = create_wgpu_buffer(ctx, ctx.adapter_max_buffer_bytes + 4, usage);
  EXPECT_FALSE(too_big.handle);
  EXPECT_EQ(too_big.error.rfind("erro de validação", 0), 0u) << too_big.error;
  // The scopes were all popped: the next buffer is made and judged on its own.
  const BufferAttempt small = create_wgpu_buffer(ctx, 4096, usage);
  EXPECT_TRUE(small.handle) << small.error;
}

}  // namespace
}  // namespace orvo::engines
