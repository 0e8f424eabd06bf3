// One VRAM scan cycle on the CPU OpenCL device: small hand-made pools whose contents show what
// ran where, broken device programs standing in for faulty memory, and the real pool the runtime
// allows.
#include "engines/gpu_engine_scan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engines/gpu_engine_test_util.h"
#include "engines/gpu_engine_window.h"
#include "engines/gpu_options.h"

namespace orvo::engines {
namespace {

using testing::contents;
using ::testing::ElementsAre;
using testing::hand_pool;
using ::testing::IsEmpty;
using testing::kBackground;
using testing::program_with;
using Words = std::vector<std::uint32_t>;

// A session, a hand-made pool with its regions and the launch size, ready for scans. The session
// is declared first so that it is destroyed last, after the pool whose buffers were made from it.
struct ScanFixture {
  std::unique_ptr<testing::ClSession> s;
  VramPool pool;
  std::vector<VramRegion> regions;
  std::size_t items = 0;

  ScanFixture(const std::vector<std::int64_t>& sizes, int bus_width,
              std::string_view source = GPU_PROGRAM)
      : s(testing::open_session(source)) {
    // Without a session the pool and regions stay empty and s is null, so each test asserts f.s
    // before it scans.
    if (!s) return;
    pool = hand_pool(*s, sizes);
    regions = regions_for_pool(pool, bus_width);
    items = worker_work_items(device_compute_units(s->device));
  }
  // Passing a list in only replaces the fixture's regions, which lets a test scan one region,
  // none, or ones that do not fit the pool.
  MatsReport scan(const std::vector<std::string>& keys, const MatsScanOptions& o,
                  const std::vector<VramRegion>* only = nullptr) {
    return run_mats_on_pool(s->program, s->q(), pool, s->err(), items, only ? *only : regions, keys,
                            o);
  }
};

std::vector<std::string> all_keys() { return {ALL_PATTERN_KEYS.begin(), ALL_PATTERN_KEYS.end()}; }

TEST(GpuMatsScan, SmallPoolEveryPatternCleanAndFadeListedButNotRun) {
  // 1.5 MiB and 1 MiB on a 128-bit bus: four regions, the third split over the two buffers.
  ScanFixture f({1536 * 1024, 1024 * 1024}, 128);
  ASSERT_TRUE(f.s);
  // The 2.5 MiB make four segments of 640 KiB. The third runs from 1280 to 1920 KiB and crosses
  // the end of the first buffer at 1536 KiB, so it becomes two regions of 256 and 384 KiB, five in
  // all.
  ASSERT_EQ(f.regions.size(), 5u);
  MatsScanOptions o;
  o.cycle = 2;
  o.seed = 0xBEEF0002u;
  o.profile = "complete";
  o.gpu_name = "pocl";
  o.bus_width = 128;
  const MatsReport r = f.scan(all_keys(), o);

  EXPECT_EQ(r.total_errors(), 0);
  EXPECT_THAT(r.faults, IsEmpty());
  EXPECT_EQ(r.tested_mb, 2);  // 2.5 MiB, rounded down
  EXPECT_EQ(r.chip_count, 5);
  EXPECT_EQ(r.vram_mb, 2);
  EXPECT_EQ(r.seed, 0xBEEF0002u);
  EXPECT_EQ(r.allocation.tested_mb, 2);
  EXPECT_EQ(r.allocation.buffer_count, 2);
  EXPECT_THAT(r.patterns_run.back(), "memstress bandwidth");
  EXPECT_EQ(r.patterns_run, pattern_labels(all_keys()));
  EXPECT_THAT(r.patterns_run, ::testing::Contains("bit-fade hold"));
  EXPECT_THAT(r.notes, ElementsAre("Faixas lógicas do pool OpenCL — não chips físicos.",
                                   "Pool multi-buffer supera o limite de um único max_mem_alloc."));
  ASSERT_EQ(r.partitions.size(), f.regions.size());
  for (std::size_t i = 0; i < f.regions.size(); ++i) {
    EXPECT_EQ(r.partitions[i].label, f.regions[i].label);
    EXPECT_EQ(r.partitions[i].buffer_index, f.regions[i].buffer_index);
    EXPECT_EQ(r.partitions[i].offset_bytes, f.regions[i].offset_bytes);
    // No coverage is set here, so each window is its whole region.
    EXPECT_EQ(r.partitions[i].tested_bytes, f.regions[i].size_bytes);
  }
  ASSERT_TRUE(r.finished_at);
  // Fade is listed but did not run: the pool holds memstress's last word (an even number of
  // flips after its fill), not fade's all-ones.
  const std::uint32_t p = 0xC001D00Du ^ (o.seed + 17u * 2u);
  // One KiB is 256 words, so the whole of each buffer is compared, including both sides of the
  // split segment.
  EXPECT_EQ(contents(*f.s, f.pool, 0), Words(1536 * 256, p));
  EXPECT_EQ(contents(*f.s, f.pool, 1), Words(1024 * 256, p));
}

TEST(GpuMatsScan, InjectedFaultInCycleOneIsTwoWriteErrorsAndIntermittent) {
  ScanFixture f({64 * 1024, 32 * 1024}, 128);
  ASSERT_TRUE(f.s);
  MatsScanOptions o;
  o.cycle = 1;
  o.inject_fault = true;
  const MatsReport r = f.scan({"solid", "checker"}, o);
  ASSERT_FALSE(r.partitions.empty());
  // Solid counts the planted word before and after the inversion, and both counts are summed into
  // one record, hence two errors but a single fault below.
  EXPECT_EQ(r.partitions[0].write_errors, 2);
  EXPECT_EQ(r.partitions[0].read_errors + r.partitions[0].unknown_errors, 0);
  for (std::size_t i = 1; i < r.partitions.size(); ++i)
    EXPECT_EQ(r.partitions[i].total(), 0) << r.partitions[i].label;
  EXPECT_EQ(r.total_errors(), 2);
  ASSERT_EQ(r.faults.size(), 1u);
  EXPECT_EQ(r.faults[0].region, f.regions[0].label);
  EXPECT_EQ(r.faults[0].pattern, "solid 0x00000000");
  EXPECT_EQ(r.faults[0].buffer_index, 0);
  EXPECT_EQ(r.faults[0].offset_bytes, 0);
  // The re-check writes all-ones over the planted word and reads it back correctly, so the fault
  // is not reproduced and is marked intermittent.
  EXPECT_EQ(r.faults[0].reproductions, 1);
  EXPECT_TRUE(r.faults[0].intermittent);
  // The verify kernels hand back a count, not the words they read, so the record has no expected
  // value.
  EXPECT_EQ(r.faults[0].expected, std::nullopt);

  // Not planted after cycle 1, nor without a solid value to plant it after.
  o.cycle = 2;
  EXPECT_EQ(f.scan({"solid", "checker"}, o).total_errors(), 0);
  o.cycle = 0;
  EXPECT_EQ(f.scan({"address", "walk"}, o).total_errors(), 0);
}

TEST(GpuMatsScan, WindowOfARegionIsWhereTheScanWritesAndWhereItsFaultsPoint) {
  // One region of 1000 bytes at 30 %: cycle 1 scans bytes 300..599.
  ScanFixture f({1000}, 64);
  ASSERT_TRUE(f.s);
  // Built by hand because a 64-bit bus would divide the 1000 bytes into two regions, and the
  // window sums below need a single one.
  const std::vector<VramRegion> one = {{"R00_A1", 0, 0, 1000, 0, 0}};
  MatsScanOptions o;
  o.coverage_percent = 30;
  o.cycle = 1;
  o.inject_fault = true;
  const MatsReport r = f.scan({"solid"}, o, &one);
  ASSERT_EQ(r.partitions.size(), 1u);
  EXPECT_EQ(r.partitions[0].tested_bytes, 300);
  EXPECT_EQ(r.partitions[0].size_bytes, 1000);
  // The 300 bytes tested round down to 0 MB; only tested_bytes shows them.
  EXPECT_EQ(r.tested_mb, 0);
  ASSERT_EQ(r.faults.size(), 1u);
  // The offset is the region's start plus the window's start, 0 + 300, and not the position inside
  // the window.
  EXPECT_EQ(r.faults[0].offset_bytes, 300);
  const Words after = contents(*f.s, f.pool, 0);
  for (std::size_t i = 0; i < after.size(); ++i) {
    // Bytes 300 to 599 are words 75 to 149. A wrong offset or length would change a background
    // word outside or leave one inside.
    const bool inside = i >= 75 && i < 150;
    // The re-check of the planted fault leaves all-ones in the window.
    ASSERT_EQ(after[i], inside ? 0xFFFFFFFFu : kBackground) << "word " << i;
  }
}

TEST(GpuMatsScan, StopBeforeTheCallOrNoRegionsGivesAnEmptyReport) {
  ScanFixture f({64 * 1024}, 128);
  ASSERT_TRUE(f.s);
  MatsScanOptions o;
  // The stop is already set at the first test, so even the planted fault must not be written.
  o.stop_event = [] { return true; };
  o.inject_fault = true;
  const MatsReport stopped = f.scan(all_keys(), o);
  const std::vector<VramRegion> none;
  const MatsReport empty = f.scan(all_keys(), {}, &none);
  EXPECT_THAT(empty.partitions, IsEmpty());
  // A stop before the first region lists every region untested, and the cycle is partial.
  ASSERT_EQ(stopped.partitions.size(), f.regions.size());
  for (const auto& part : stopped.partitions) EXPECT_EQ(part.tested_bytes, 0) << part.label;
  EXPECT_FALSE(stopped.complete);
  EXPECT_EQ(stopped.coverage_percent, 0.0);
  for (const MatsReport* r : {&stopped, &empty}) {
    EXPECT_EQ(r->tested_mb, 0);
    EXPECT_EQ(r->allocation.tested_mb, 0);
    EXPECT_EQ(r->total_errors(), 0);
  }
  // The 64 KiB are 16 * 1024 words, and each still holds the background: neither scan launched a
  // kernel that writes.
  EXPECT_EQ(contents(*f.s, f.pool, 0), Words(16 * 1024, kBackground));
}

// A cell stuck at one word: the first word of every window misreads in every plain verify, so
// every solid value and every walking bit fails; only the last fault is tested again, and it
// fails again.
TEST(GpuMatsScan, OnlyTheRegionsLastFaultIsTestedAgain) {
  // The replaced loop always counts word 0 of the window, whatever it holds, so a plain verify
  // returns 1 on good memory. The 4096 bytes on a 64-bit bus give two regions of 2048 bytes.
  ScanFixture f({4096}, 64,
                program_with("GRID_LOOP(i, n) { bad += d[off + i] != val; }",
                             "GRID_LOOP(i, n) { bad += d[off + i] != val || i == 0; }"));
  ASSERT_TRUE(f.s);
  const MatsReport r = f.scan({"walk", "solid"}, {});
  ASSERT_EQ(r.partitions.size(), 2u);
  for (const auto& part : r.partitions) {
    // Two solid values with two verifies each, plus one verify for each of the five walking bits:
    // 9 errors.
    EXPECT_EQ(part.write_errors, 2 * 2 + 5) << part.label;
    EXPECT_EQ(part.read_errors + part.unknown_errors, 0);
  }
  // Each region has 2 solid and 5 walk records, so 7 faults, and two regions make 14. Solid comes
  // first although the keys name walk first.
  ASSERT_EQ(r.faults.size(), 14u);
  std::vector<std::string> first_region;
  for (std::size_t i = 0; i < 7; ++i) first_region.push_back(r.faults[i].pattern);
  EXPECT_THAT(first_region, ElementsAre("solid 0x00000000", "solid 0xFFFFFFFF", "walk1 bit0",
                                        "walk1 bit1", "walk1 bit7", "walk1 bit15", "walk1 bit31"));
  for (std::size_t i = 0; i < r.faults.size(); ++i) {
    // Faults 0 to 6 belong to the first region and 7 to 13 to the second, so 6 and 13 are the last
    // of each.
    const bool last_of_region = i == 6 || i == 13;
    EXPECT_EQ(r.faults[i].reproductions, last_of_region ? 2 : 1) << i;
    // A fault that was not tested again keeps one reproduction and is not called intermittent;
    // that mark needs a re-check that passes.
    EXPECT_FALSE(r.faults[i].intermittent) << i;
  }
  EXPECT_EQ(r.faults[7].region, r.partitions[1].label);
  // The second region starts at byte 2048 and its window at its first byte, so the fault offset is
  // the region's own start.
  EXPECT_EQ(r.faults[7].offset_bytes, 2048);
}

// Cells that lose their ones while idle: fade counts them only when bit-fade is on; a stop during
// its wait cuts the wait short but the verify and the re-check still run.
TEST(GpuMatsScan, FadeRunsOnlyWithBitFadeAndVerifiesAfterAnEarlyStop) {
  // Word 3 misreads only when the expected value is all-ones, which both fade and the re-check
  // use, so both see the same bad cell.
  ScanFixture f(
      {4096}, 64,
      program_with("GRID_LOOP(i, n) { bad += d[off + i] != val; }",
                   "GRID_LOOP(i, n) { bad += d[off + i] != val || (i == 3 && val == ~0u); }"));
  ASSERT_TRUE(f.s);
  const std::vector<VramRegion> one = {f.regions.front()};
  MatsScanOptions o;
  const MatsReport off = f.scan({"fade"}, o, &one);
  EXPECT_EQ(off.patterns_run, std::vector<std::string>{"bit-fade hold"});
  EXPECT_EQ(off.total_errors(), 0);
  // Word 3 still holds the background, so fade's fill did not run; an error count of zero alone
  // would not show whether the pass was skipped.
  EXPECT_EQ(contents(*f.s, f.pool, 0)[3], kBackground);

  // Atomic because the stopper thread sets it while the scan polls it from this one.
  std::atomic<bool> stop{false};
  o.bit_fade = true;
  o.stop_event = [&] { return stop.load(); };
  std::thread stopper([&] {
    // The delay has to outlast the start of the scan: a stop set before fade begins skips the
    // pass, and then no error would be counted. Once waiting, fade polls the stop at least about
    // every 0.2 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
  });
  const MatsReport on = f.scan({"fade"}, o, &one);
  // Joined before the assertions, since a failed ASSERT returns from the test and destroying a
  // thread that is still joinable ends the process.
  stopper.join();
  ASSERT_EQ(on.partitions.size(), 1u);
  EXPECT_EQ(on.partitions[0].read_errors, 1);
  ASSERT_EQ(on.faults.size(), 1u);
  EXPECT_EQ(on.faults[0].pattern, "bit-fade");
  // The second reproduction comes from the re-check, which runs although the stop is set by then.
  EXPECT_EQ(on.faults[0].reproductions, 2);
}

TEST(GpuMatsScan, RegionOutsideThePoolIsLeftUntestedWithANote) {
  ScanFixture f({4096}, 64);
  ASSERT_TRUE(f.s);
  // The first region fits. The second ends at 2048 + 4096 = 6144, past the 4096-byte buffer, and
  // the third names buffer 3 in a pool that has only buffer 0.
  const std::vector<VramRegion> stale = {{"R00_A1", 0, 0, 2048, 0, 0},
                                         {"R01_A0", 0, 2048, 4096, 2048, 1},
                                         {"R02_B1", 3, 0, 1024, 6144, 2}};
  const MatsReport r = f.scan({"solid"}, {}, &stale);
  ASSERT_EQ(r.partitions.size(), 3u);
  // A region that does not fit is skipped alone; the valid one beside it is still scanned in full.
  EXPECT_EQ(r.partitions[0].tested_bytes, 2048);
  EXPECT_EQ(r.partitions[1].tested_bytes, 0);
  EXPECT_EQ(r.partitions[2].tested_bytes, 0);
  EXPECT_THAT(r.notes, ::testing::Contains("Faixa R01_A0 fora do pool alocado: não testada."));
  EXPECT_THAT(r.notes, ::testing::Contains("Faixa R02_B1 fora do pool alocado: não testada."));
  EXPECT_EQ(r.total_errors(), 0);
}

// The pool the runtime allows (scripts/test limits the CPU runtime to 1 GiB), several buffers,
// scanned whole with the solid values.
TEST(GpuMatsScan, RuntimePoolScannedWhole) {
  ORVO_OPEN_CL_SESSION(s);
  cl_ulong global_mem = 0;
  check_cl(cl_api().GetDeviceInfo(s->device, CL_DEVICE_GLOBAL_MEM_SIZE, sizeof global_mem,
                                  &global_mem, nullptr),
           "clGetDeviceInfo");
  // The pool size follows the device's memory, so without the limit this test would allocate and
  // scan far more.
  ASSERT_LE(global_mem, 2ull << 30) << "run with POCL_MEMORY_LIMIT=1, as scripts/test does";
  std::vector<std::string> notes;
  VramPool pool =
      create_pool_for_device(s->context.get(), s->device, resolve_options(nullptr, 0), 64 << 20,
                             [&](const std::string& t) { notes.push_back(t); });
  // A 256-bit bus gives eight segments, so more than eight regions means at least one segment
  // crosses a buffer boundary.
  const auto regions = regions_for_pool(pool, 256);
  ASSERT_GE(pool.buffer_count(), 2) << "a pool of one buffer tests no split region";
  ASSERT_GT(regions.size(), 8u);  // eight segments, one of them split between two buffers
  MatsScanOptions o;
  o.cycle = 1;
  const MatsReport r =
      run_mats_on_pool(s->program, s->q(), pool, s->err(),
                       worker_work_items(device_compute_units(s->device)), regions, {"solid"}, o);
  EXPECT_EQ(r.total_errors(), 0);
  EXPECT_EQ(r.tested_mb, pool.allocated_mb());
  EXPECT_EQ(r.vram_mb, pool.allocated_mb());
  EXPECT_EQ(r.partitions.size(), regions.size());
  EXPECT_EQ(r.allocation.allocated_bytes, pool.total_bytes);
  // Summed in bytes because the MB figures above are rounded and could hide a small untested
  // remainder.
  std::int64_t tested = 0;
  for (const auto& part : r.partitions) tested += part.tested_bytes;
  EXPECT_EQ(tested, pool.total_bytes);
}

TEST(GpuMatsScan, PoolSizeFollowsTheAdaptiveOrManualOption) {
  ORVO_OPEN_CL_SESSION(s);
  cl_ulong global_mem = 0;
  check_cl(cl_api().GetDeviceInfo(s->device, CL_DEVICE_GLOBAL_MEM_SIZE, sizeof global_mem,
                                  &global_mem, nullptr),
           "clGetDeviceInfo");
  ASSERT_LE(global_mem, 2ull << 30) << "run with POCL_MEMORY_LIMIT=1, as scripts/test does";
  // Mirrors the manual sizing: 20 percent of the device memory, cut to whole 4-byte words. With 1
  // GiB that is 214748364 bytes. Multiplying before dividing keeps the precision, and 64 bits
  // leave ample room.
  const std::int64_t fifth = static_cast<std::int64_t>(global_mem) * 20 / 100 / 4 * 4;
  struct Case {
    const char* options;
    bool adaptive;
  };
  // The percent must work as an integer and as a decimal number, must be ignored when adaptive
  // sizing is on, and empty options must mean adaptive.
  for (const Case c :
       {Case{R"({"adaptive_vram": false, "manual_vram_percent": 20})", false},
        Case{R"({"adaptive_vram": false, "manual_vram_percent": 20.0})", false},
        Case{R"({"adaptive_vram": true, "manual_vram_percent": 20})", true}, Case{R"({})", true}}) {
    SCOPED_TRACE(c.options);
    VramPool pool = create_pool_for_device(s->context.get(), s->device,
                                           common::Json::parse(c.options), 64 << 20);
    EXPECT_EQ(pool.adaptive, c.adaptive);
    if (c.adaptive) {
      // The adaptive target has no exact value here; being above a fifth shows that the 20 percent
      // in the third case was not applied.
      EXPECT_GT(pool.target_bytes, fifth);
    } else {
      EXPECT_EQ(pool.target_bytes, fifth);
    }
    // The whole target was obtained, so the allocation did not have to settle for a smaller pool.
    EXPECT_EQ(pool.total_bytes, pool.target_bytes);
  }
}

}  // namespace
}  // namespace orvo::engines
