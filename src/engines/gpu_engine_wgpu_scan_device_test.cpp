// The WebGPU scan, hold and load on a real device (Dawn on SwiftShader), their counts checked
// against the host model of the same entries; each test is skipped after checking the
// missing-library state where the library is absent.
#include <gtest/gtest.h>

#include "engines/gpu_engine_wgpu_scan.h"
#include "engines/gpu_engine_window.h"
#include "engines/testing/wgpu_host_model.h"
#include "engines/testing/wgpu_swiftshader.h"

namespace orvo::engines {
namespace {

namespace wgpu = platform::wgpu;

// A small pool of storage buffers of these sizes, so the tests stay light on a shared machine.
VramPool device_pool(const WgpuContext& ctx, const std::vector<std::int64_t>& sizes) {
  VramPool pool;
  pool.source = "wgpu/" + ctx.backend;
  for (const std::int64_t size : sizes) {
    BufferAttempt a = create_wgpu_buffer(
        ctx, size,
        wgpu::buffer_usage::kStorage | wgpu::buffer_usage::kCopySrc | wgpu::buffer_usage::kCopyDst);
    if (!a.handle) throw WgpuError(a.error);
    pool.buffers.push_back({pool.buffer_count(), size, std::move(a.handle)});
    pool.total_bytes += size;
  }
  pool.target_bytes = pool.physical_vram_bytes = pool.total_bytes;
  return pool;
}

const std::vector<std::int64_t> kSizes = {2 * kMiB, 1 * kMiB + 4096};

TEST(WgpuScanDevice, PlantedFaultIsFoundAtItsRegionAndCountedAsTheModelCounts) {
  REQUIRE_WEBGPU();
  const WgpuContext ctx = create_wgpu_context();
  const VramPool pool = device_pool(ctx, kSizes);
  const auto regions = regions_for_pool(pool, 128);
  ASSERT_GT(regions.size(), 4u);
  MatsScanOptions o;
  o.cycle = 1;
  o.coverage_percent = 40.0;
  o.inject_fault = true;
  o.bus_width = 128;
  const std::vector<std::string> keys = {"address", "checker", "solid", "march"};
  const MatsReport r = run_mats_on_wgpu_pool(ctx, pool, regions, keys, o);

  testing::WgpuHostModel model;
  const VramPool host_pool = model.make_pool(kSizes);
  const MatsReport want = run_mats_on_wgpu_pool(model, host_pool, regions, keys, o);
  EXPECT_EQ(r.partitions, want.partitions);
  EXPECT_EQ(r.faults, want.faults);

  EXPECT_EQ(r.total_errors(), 2);
  ASSERT_EQ(r.faults.size(), 1u);
  EXPECT_EQ(r.faults[0].region, regions[0].label);
  EXPECT_EQ(r.faults[0].buffer_index, 0);
  EXPECT_EQ(r.faults[0].offset_bytes,
            regions[0].offset_bytes + coverage_window(regions[0].size_bytes, 40.0, 1).start);
  EXPECT_EQ(r.faults[0].pattern, "solid 0x00000000");
  EXPECT_EQ(r.gpu_name, ctx.gpu_name);
  EXPECT_EQ(r.notes.front(), "Motor Vulkan compute via wgpu (Vulkan).");

  // The next cycle plants nothing and the device reads clean.
  o.cycle = 2;
  EXPECT_TRUE(run_mats_on_wgpu_pool(ctx, pool, regions, keys, o).passed());
}

TEST(WgpuScanDevice, HoldRoundTripsAndTheLoadChangesTheWordsTheModelPredicts) {
  REQUIRE_WEBGPU();
  const WgpuContext ctx = create_wgpu_context();
  const VramPool pool = device_pool(ctx, kSizes);
  restore_hold_wgpu_pool(ctx, pool);
  EXPECT_EQ(verify_hold_wgpu_pool(ctx, pool), 0);

  EXPECT_TRUE(run_compute_suite_wgpu(ctx, pool).empty());
  testing::WgpuHostModel model;
  const VramPool host_pool = model.make_pool(kSizes);
  restore_hold_wgpu_pool(model, host_pool);
  run_compute_suite_wgpu(model, host_pool);
  const std::int64_t changed = verify_hold_wgpu_pool(model, host_pool);
  EXPECT_EQ(changed, (kSizes[0] + kSizes[1]) / 4);
  EXPECT_EQ(verify_hold_wgpu_pool(ctx, pool), changed);

  restore_hold_wgpu_pool(ctx, pool);
  EXPECT_EQ(verify_hold_wgpu_pool(ctx, pool), 0);
}

TEST(WgpuScanDevice, BlockValuesAreTakenModuloTwoToTheThirtyTwo) {
  REQUIRE_WEBGPU();
  const WgpuContext ctx = create_wgpu_context();
  const VramPool pool = device_pool(ctx, {4096});
  const auto buffer = static_cast<wgpu::Buffer>(pool.buffers[0].handle.get());
  const auto group = detail::bind_group(ctx, buffer, 4096);
  detail::write_params(ctx, 0, 1024, (std::int64_t{1} << 32) + 7, -1);
  detail::dispatch(ctx, "fill_const", group.get(), 4);
  detail::reset_error(ctx);
  detail::write_params(ctx, 0, 1024, 7);
  detail::dispatch(ctx, "verify_const", group.get(), 0);  // held to one workgroup: grid stride
  EXPECT_EQ(detail::read_error(ctx), 0u);
  detail::reset_error(ctx);
  detail::write_params(ctx, 0, 1024, -1);
  detail::dispatch(ctx, "verify_const", group.get(), 4);
  EXPECT_EQ(detail::read_error(ctx), 1024u);
}

// The entries split a window among their invocations in blocks of four words: a window that starts
// or ends inside such a group, at any workgroup count, still has every word filled, inverted and
// checked once, the words beside it untouched, and every wrong word counted at its place.
TEST(WgpuScanDevice, WindowsOnAnyWordCountEveryWrongWordOnce) {
  REQUIRE_WEBGPU();
  const WgpuContext ctx = create_wgpu_context();
  constexpr std::uint32_t kWords = 4103;  // not a whole number of four-word groups
  const VramPool pool = device_pool(ctx, {kWords * 4});
  const auto group =
      detail::bind_group(ctx, static_cast<wgpu::Buffer>(pool.buffers[0].handle.get()), kWords * 4);
  constexpr std::uint32_t kOutside = 0x0BADF00Du, kValue = 0x55555555u;
  struct Case {
    std::uint32_t off, n, groups;
  };
  const Case cases[] = {{0, 1, 1},    {1, 6, 1},    {3, 4100, 1},    {5, 4097, 3},
                        {2, 4101, 2}, {4099, 4, 1}, {7, 1029, 65535}};
  auto run = [&](const char* entry, std::uint32_t off, std::uint32_t n, std::uint32_t val,
                 std::uint32_t groups) {
    detail::write_params(ctx, off, n, val);
    detail::dispatch(ctx, entry, group.get(), groups);
  };
  auto count = [&](const char* entry, std::uint32_t off, std::uint32_t n, std::uint32_t val,
                   std::uint32_t groups) {
    detail::reset_error(ctx);
    run(entry, off, n, val, groups);
    return detail::read_error(ctx);
  };
  auto plant = [&](std::uint32_t at, std::uint32_t word) { run("inject_fault", at, 1, word, 1); };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "off " << c.off << " n " << c.n << " groups " << c.groups);
    const std::uint32_t end = c.off + c.n;
    run("fill_const", 0, kWords, kOutside, 1);
    run("fill_const", c.off, c.n, kValue, c.groups);
    EXPECT_EQ(count("verify_const", c.off, c.n, kValue, c.groups), 0u);
    const std::uint32_t wrong[] = {c.off, c.off + c.n / 2, end - 1};
    for (const auto at : wrong) plant(at, 0xDEADBEEFu);
    const std::uint32_t distinct = c.n >= 3 ? 3 : c.n;
    EXPECT_EQ(count("verify_const", c.off, c.n, kValue, c.groups), distinct);
    run("invert_seg", c.off, c.n, 0, c.groups);
    EXPECT_EQ(count("verify_const", c.off, c.n, ~kValue, c.groups), distinct);
    EXPECT_EQ(count("verify_const", 0, c.off, kOutside, 1), 0u);
    EXPECT_EQ(count("verify_const", end, kWords - end, kOutside, 1), 0u);

    run("fill_addr", c.off, c.n, 0, c.groups);
    EXPECT_EQ(count("verify_addr", c.off, c.n, 0, c.groups), 0u);
    plant(end - 1, 0);
    EXPECT_EQ(count("verify_addr", c.off, c.n, 0, c.groups), end - 1 == 0 ? 0u : 1u);
    run("invert_seg", c.off, c.n, 0, c.groups);
    EXPECT_EQ(count("verify_addr", c.off, c.n, 1, c.groups), end - 1 == 0 ? 0u : 1u);
    EXPECT_EQ(count("verify_const", end, kWords - end, kOutside, 1), 0u);
  }
}

TEST(WgpuScanDevice, WorkTheDeviceRejectsIsRaisedAtTheNextCountRead) {
  REQUIRE_WEBGPU();
  const WgpuContext ctx = create_wgpu_context();
  const VramPool pool = device_pool(ctx, {4096});
  const auto buffer = static_cast<wgpu::Buffer>(pool.buffers[0].handle.get());
  EXPECT_THROW(
      {
        // A binding larger than its buffer fails validation; without the check the count would
        // read 0, a clean pass.
        const auto group = detail::bind_group(ctx, buffer, 8192);
        detail::reset_error(ctx);
        detail::write_params(ctx, 0, 2048, 1);
        detail::dispatch(ctx, "verify_const", group.get(), 8);
        detail::read_error(ctx);
      },
      WgpuError);
  // The error was reported once; the device goes on.
  restore_hold_wgpu_pool(ctx, pool);
  EXPECT_EQ(verify_hold_wgpu_pool(ctx, pool), 0);
}

}  // namespace
}  // namespace orvo::engines
