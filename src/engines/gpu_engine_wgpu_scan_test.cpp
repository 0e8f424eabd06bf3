// The WebGPU scan, hold and load driven on the host model of the program's entries: the counts a
// faulty word gives per pass, the planted fault, the labels and skipped keys, stops, and the
// parameter block and load plan the device steps use.
#include "engines/gpu_engine_wgpu_scan.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engines/gpu_engine_window.h"
#include "engines/gpu_options.h"
#include "engines/testing/wgpu_host_model.h"

namespace orvo::engines {
namespace {

using testing::WgpuHostModel;

// The three keys whose passes run on this engine; the tests below give it march, walk and an
// unknown key to see them skipped.
const std::vector<std::string> kAllKeys = {"solid", "checker", "address"};

// Two regions halving buffer 0 of `bytes`.
std::vector<VramRegion> halves(std::int64_t bytes) {
  // For 4096 bytes the second region starts at byte 2048, which is word 512, so a stuck word's
  // index tells which region must report it.
  return {{"R00_A0", 0, 0, bytes / 2, 0, 0}, {"R01_A1", 0, bytes / 2, bytes / 2, bytes / 2, 1}};
}

// Keeps the report's order, so comparing the result checks the order and number of the faults as
// well as their texts.
std::vector<std::string> fault_patterns(const MatsReport& r) {
  std::vector<std::string> out;
  for (const auto& f : r.faults) out.push_back(f.pattern);
  return out;
}

TEST(WgpuScanWindow, MovesOnOneLengthPerCycleAndWraps) {
  struct Case {
    double percent;
    std::vector<CoverageWindow> windows;  // cycles 0, 1, ...
  };
  // The expected starts fit cycle times length, modulo the free room plus one word of 4 bytes. At
  // 50% the room is 500, so cycle 2 gives 1000 mod 504 = 496 and cycle 3 gives 1500 mod 504 = 492.
  // At 25% the length of 250 is cut to 248 to stay on whole words, and cycle 4 gives 992 mod 756 =
  // 236.
  const Case cases[] = {
      {100.0, {{0, 1000}, {0, 1000}, {0, 1000}}},
      {50.0, {{0, 500}, {500, 500}, {496, 500}, {492, 500}}},
      {25.0, {{0, 248}, {248, 248}, {496, 248}, {744, 248}, {236, 248}}},
  };
  for (const auto& c : cases) {
    for (std::size_t cycle = 0; cycle < c.windows.size(); ++cycle) {
      EXPECT_EQ(coverage_window(1000, c.percent, static_cast<std::int64_t>(cycle)),
                c.windows[cycle])
          << c.percent << "% cycle " << cycle;
    }
  }
}

TEST(WgpuScan, StuckWordFailsEveryPassWithThePartsCounts) {
  struct Case {
    std::uint32_t word;  // in buffer 0; the second region starts at word 512
    std::int64_t address_count;
  };
  // The address walk misses the one pass where the expected word is all ones: word 0's
  // complement.
  for (const Case c : {Case{600, 2}, Case{512, 2}, Case{0, 1}}) {
    // A new model for each case, so the stuck word of one case cannot add to the counts of the
    // next.
    WgpuHostModel model;
    const VramPool pool = model.make_pool({4096});
    model.stick(0, c.word, 0xFFFFFFFFu);
    const MatsReport r = run_mats_on_wgpu_pool(model, pool, halves(4096), kAllKeys);

    // Word 512 is the first of the second region, so it must count there and not at the end of the
    // first.
    const std::size_t hit = c.word < 512 ? 0 : 1;
    ASSERT_EQ(r.partitions.size(), 2u);
    const auto& part = r.partitions[hit];
    // Each value is checked as written and again after inversion. A word stuck at all ones fails
    // one of the two for solid 0x00000000 and one for solid 0xFFFFFFFF, but both for each
    // checkerboard value, hence 1 + 1 + 2 + 2 before the address walk.
    EXPECT_EQ(part.write_errors, 1 + 1 + 2 + 2 + c.address_count) << c.word;
    EXPECT_EQ(part.read_errors + part.unknown_errors, 0);
    EXPECT_EQ(r.partitions[1 - hit].total(), 0);
    EXPECT_EQ(r.total_errors(), part.write_errors);
    // Faults are grouped by label and not by pass: word 600 gives eight errors but five faults,
    // since the two checks of a value share one label.
    EXPECT_EQ(
        fault_patterns(r),
        (std::vector<std::string>{"solid 0x00000000", "solid 0xFFFFFFFF", "checkerboard 0x55555555",
                                  "checkerboard 0xAAAAAAAA", "address walk (+invert)"}));
    for (const auto& f : r.faults) {
      EXPECT_EQ(f.region, part.label);
      EXPECT_EQ(f.buffer_index, 0);
      EXPECT_EQ(f.offset_bytes, part.offset_bytes);  // the window's start, not the word's
      EXPECT_EQ(f.reproductions, 1);
      EXPECT_FALSE(f.intermittent);
      // The device hands back one counter of differing words, with no index or content, so a fault
      // has no expected or actual value to show.
      EXPECT_FALSE(f.expected || f.actual);
    }
  }
}

// The planted word is 0xDEADBEEF. It differs from 0x00000000 in the first check, and its
// complement 0x21524110 differs from 0xFFFFFFFF in the second, which makes two errors for the
// first solid value. The fill for the next value overwrites it, so no other label may appear.
TEST(WgpuScan, PlantedWordCountsTwoMoreInRegionZeroOfCyclesZeroAndOne) {
  for (const int cycle : {0, 1, 2}) {
    WgpuHostModel model;
    const VramPool pool = model.make_pool({4096});
    MatsScanOptions o;
    o.cycle = cycle;
    o.coverage_percent = 50.0;
    o.inject_fault = true;
    const MatsReport r = run_mats_on_wgpu_pool(model, pool, halves(4096), kAllKeys, o);
    // Cycles 0 and 1 plant the word; cycle 2 has the same option set and must still come out with
    // no errors.
    const std::int64_t want = cycle < 2 ? 2 : 0;
    EXPECT_EQ(r.total_errors(), want) << cycle;
    // The same number as the total, so the second region must add nothing.
    EXPECT_EQ(r.partitions.at(0).write_errors, want) << cycle;
    if (want) {
      ASSERT_EQ(r.faults.size(), 1u);
      EXPECT_EQ(r.faults[0].pattern, "solid 0x00000000");
      EXPECT_EQ(r.faults[0].region, "R00_A0");
      // Region zero begins at byte 0, so the start of the window is also the offset in the buffer:
      // 0 in cycle 0 and 1024 in cycle 1.
      EXPECT_EQ(r.faults[0].offset_bytes, coverage_window(2048, 50.0, cycle).start);
    }
  }
}

TEST(WgpuScan, OneWindowGoesThroughTheQueueInThisOrder) {
  WgpuHostModel model;
  const VramPool pool = model.make_pool({1024});
  MatsScanOptions o;
  o.inject_fault = true;
  // Planting works in cycle 1 too, and at the default coverage the window is still the whole
  // region.
  o.cycle = 1;
  const std::vector<VramRegion> one = {{"R00_A0", 0, 512, 512, 512, 0}};
  // The keys are given with address first, yet the log must begin with the solid passes.
  run_mats_on_wgpu_pool(model, pool, one, {"address", "solid"}, o);
  // Words 128..255: off 128, n 128, one workgroup. Each check zeroes the counter before it and
  // reads it after; the value's second pass (0xFFFFFFFF) is left out here.
  const std::vector<std::string> first_value = {"params:128,128,0",
                                                "fill_const:1",
                                                "params:128,128,3735928559",
                                                "inject_fault:1",
                                                "params:128,128,0",
                                                "zero",
                                                "verify_const:1",
                                                "read",
                                                "params:128,128,0",
                                                "invert_seg:1",
                                                "zero",
                                                "params:128,128,4294967295",
                                                "verify_const:1",
                                                "read"};
  // Here the third parameter is a flag and not a value to compare with: 0 expects the addresses as
  // filled, 1 their complement. The inversion runs under the old parameters, and the flag changes
  // just before the second check.
  const std::vector<std::string> address = {"params:128,128,0", "fill_addr:1", "zero",
                                            "verify_addr:1",    "read",        "params:128,128,0",
                                            "invert_seg:1",     "zero",        "params:128,128,1",
                                            "verify_addr:1",    "read"};
  // The 11 in the middle are the second solid value. It takes the same steps as the first, less
  // the three that plant the fault: the write of the planted value, the injection and the write
  // that puts the pattern's value back.
  ASSERT_EQ(model.log.size(), first_value.size() + 11 + address.size());
  EXPECT_EQ(std::vector<std::string>(model.log.begin(), model.log.begin() + 14), first_value);
  EXPECT_EQ(std::vector<std::string>(model.log.end() - 11, model.log.end()), address);
}

TEST(WgpuScan, LabelsFollowTheKeysWhileSolidRunsBeforeCheckerboard) {
  WgpuHostModel model;
  VramPool pool = model.make_pool({8 * kMiB});
  MatsScanOptions o;
  o.gpu_name = "";
  o.bus_width = 64;
  o.seed = 7;
  o.cycle = 3;
  const MatsReport r = run_mats_on_wgpu_pool(model, pool, regions_for_pool(pool, 64),
                                             {"checker", "march", "solid", "walk", "zzz"}, o);
  EXPECT_EQ(r.patterns_run,
            (std::vector<std::string>{"checkerboard 0x55555555", "checkerboard 0xAAAAAAAA",
                                      "march (OpenCL-only neste build)", "solid 0x00000000",
                                      "solid 0xFFFFFFFF", "walk (OpenCL-only neste build)"}));
  // Each parameter entry in the log ends with the value in use, so the first one shows which
  // pattern ran first. A checkerboard would end in 1431655765, which is 0x55555555.
  const auto first_fill = std::find_if(model.log.begin(), model.log.end(),
                                       [](const auto& s) { return s.rfind("params:", 0) == 0; });
  ASSERT_NE(first_fill, model.log.end());
  EXPECT_TRUE(first_fill->ends_with(",0")) << *first_fill;  // solid 0x00000000 first
  // An unknown key such as zzz is reported as skipped but gets no label in the list of patterns
  // above, while march and walk get both.
  EXPECT_EQ(r.allocation.skipped_patterns, (std::vector<std::string>{"march", "walk", "zzz"}));
  EXPECT_EQ(r.allocation.pattern_coverage_complete, false);
  EXPECT_EQ(r.allocation.tested_mb, 8);
  EXPECT_EQ(r.allocation.source, "wgpu/Host");
  EXPECT_EQ(r.tested_mb, 8);
  EXPECT_EQ(r.gpu_name, "Host model");
  EXPECT_EQ(r.vram_mb, 8);
  EXPECT_EQ(r.bus_width, 64);
  // Two chips for a 64-bit bus agrees with one chip for each 32 bits.
  EXPECT_EQ(r.chip_count, 2);
  EXPECT_EQ(r.seed, 7);
  EXPECT_EQ(r.notes, (std::vector<std::string>{"Motor Vulkan compute via wgpu (Host).",
                                               "Faixas lógicas — não chips físicos."}));
  // Skipped keys make the coverage incomplete but do not fail the report; without errors it still
  // passes.
  EXPECT_TRUE(r.passed());
}

TEST(WgpuScan, OnlyUnsupportedKeysRunNothingButCountTheWindows) {
  WgpuHostModel model;
  const VramPool pool = model.make_pool({4096});
  MatsScanOptions o;
  o.gpu_name = "Placa";
  const MatsReport r = run_mats_on_wgpu_pool(model, pool, halves(4096), {"march", "walk"}, o);
  EXPECT_TRUE(model.log.empty());
  ASSERT_EQ(r.partitions.size(), 2u);
  // The tested bytes come from the window and not from work done, so they are 2048 here although
  // the log is empty. The incomplete coverage flag is what tells the reader that nothing ran.
  EXPECT_EQ(r.partitions[0].tested_bytes, 2048);
  EXPECT_EQ(r.partitions[1].tested_bytes, 2048);
  EXPECT_EQ(r.allocation.skipped_patterns, (std::vector<std::string>{"march", "walk"}));
  EXPECT_EQ(r.allocation.pattern_coverage_complete, false);
  EXPECT_EQ(r.gpu_name, "Placa");
}

TEST(WgpuScan, TinyOrForeignRegionsAreNotTested) {
  WgpuHostModel model;
  const VramPool pool = model.make_pool({4096});
  // The third region would end at byte 6144 of a 4096-byte buffer. It is left out whole and not
  // cut down to the part that exists.
  const std::vector<VramRegion> regions = {
      {"R00_A0", 0, 0, 2, 0, 0},         // under one word
      {"R01_A1", 3, 0, 4096, 4096, 1},   // a buffer the pool lacks
      {"R02_B0", 0, 2048, 4096, 0, 2}};  // runs past the buffer's end
  const MatsReport r = run_mats_on_wgpu_pool(model, pool, regions, kAllKeys);
  ASSERT_EQ(r.partitions.size(), 3u);
  // An untested region still has its row in the report, with zero bytes and zero errors, so the
  // rows match the regions given.
  for (const auto& p : r.partitions) {
    EXPECT_EQ(p.tested_bytes, 0) << p.label;
    EXPECT_EQ(p.total(), 0) << p.label;
  }
  EXPECT_TRUE(model.log.empty());
  // A plain run leaves two notes, the engine and the warning about logical ranges, so two more
  // were added here.
  EXPECT_EQ(r.notes.size(), 4u);
  EXPECT_EQ(r.notes.back(), "Faixa R02_B0 fora do pool alocado: não testada.");
}

TEST(WgpuScan, StopInsideARegionKeepsItsPartialResultAndEnds) {
  WgpuHostModel model;
  const VramPool pool = model.make_pool({4096});
  model.stick(0, 3, 0xFFFFFFFFu);
  int checks = 0;
  MatsScanOptions o;
  // Calls one and two return false and the third returns true, so the stop comes after solid
  // 0x00000000 and before solid 0xFFFFFFFF.
  o.stop_event = [&] { return ++checks > 2; };  // the region and its first value pass
  const MatsReport r = run_mats_on_wgpu_pool(model, pool, halves(4096), kAllKeys, o);
  ASSERT_EQ(r.partitions.size(), 1u);
  // The region under test when the stop came keeps its full window size, although one value of the
  // pattern set was run; the second region gets no row at all.
  EXPECT_EQ(r.partitions[0].tested_bytes, 2048);
  EXPECT_EQ(r.partitions[0].write_errors, 1);
  EXPECT_EQ(fault_patterns(r), std::vector<std::string>{"solid 0x00000000"});
  // 2048 bytes come to 0 in whole megabytes.
  EXPECT_EQ(r.tested_mb, 0);
}

TEST(WgpuHold, FillsEveryBufferAndCountsWhatChanged) {
  WgpuHostModel model;
  const VramPool pool = model.make_pool({4096, 1024});
  restore_hold_wgpu_pool(model, pool);
  for (const int b : {0, 1}) {
    EXPECT_TRUE(std::all_of(model.words(b).begin(), model.words(b).end(),
                            [](std::uint32_t w) { return w == HOLD_PATTERN; }));
  }
  EXPECT_EQ(verify_hold_wgpu_pool(model, pool), 0);
  // One word is changed directly and one is stuck, each in a different buffer, so the result of 2
  // shows that the counts of the buffers are added up.
  model.words(1)[5] = 0;
  model.stick(0, 1000, 0x12345678u);
  EXPECT_EQ(verify_hold_wgpu_pool(model, pool), 2);
}

TEST(WgpuLoad, PlanTakesTheBudgetAtLeastOneMinimumChunkAtATime) {
  struct Case {
    std::vector<std::int64_t> words;
    std::vector<std::int64_t> chunks;
  };
  // The budget is 16777216 words and the minimum chunk 65536. In the last case 216 words are left
  // after the first buffer, so the second is raised to 65536, which goes over by 65320, and the
  // third gets nothing. An empty buffer keeps its place with a zero, so that chunk and buffer
  // positions still match.
  const Case cases[] = {
      {{}, {}},
      {{1000, 0, 2000}, {1000, 0, 2000}},
      {{20000000, 5}, {16777216}},
      {{10000000, 10000000, 5}, {10000000, 6777216}},
      // Close to the budget a buffer still gives a minimum chunk, going over by less than one.
      {{16777000, 100000, 100000}, {16777000, 65536}},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::load_chunks(c.words), c.chunks);
}

TEST(WgpuLoad, OverwritesTheFirstWordsOfEachBufferAndReturnsNoAlert) {
  WgpuHostModel model;
  const VramPool pool = model.make_pool({4096, 2048});
  restore_hold_wgpu_pool(model, pool);
  // Drops the entries of the hold fill, so that the log compared below holds the load's own steps.
  model.log.clear();
  EXPECT_TRUE(run_compute_suite_wgpu(model, pool).empty());
  // One invocation for each word and 256 in a group: 1024 words take 4 groups and 512 take 2.
  EXPECT_EQ(model.log, (std::vector<std::string>{"params:0,1024,48", "stress:4", "params:0,512,48",
                                                 "stress:2"}));
  // No overwritten word may still hold the pattern, so the hold check counts all 1536 of them. A
  // hold must therefore be filled again after a load.
  EXPECT_EQ(verify_hold_wgpu_pool(model, pool), 1024 + 512);

  model.log.clear();
  // A stop that is already set, like an empty pool, must leave the device untouched.
  EXPECT_TRUE(run_compute_suite_wgpu(model, pool, [] { return true; }).empty());
  EXPECT_TRUE(run_compute_suite_wgpu(model, VramPool{}).empty());
  EXPECT_TRUE(model.log.empty());
}

TEST(WgpuSteps, ParameterBlockIsFourLittleEndianWords) {
  EXPECT_EQ(
      detail::params_block(1, 0x100, 0xDEADBEEFu, 0),
      (std::array<std::uint8_t, 16>{1, 0, 0, 0, 0, 1, 0, 0, 0xEF, 0xBE, 0xAD, 0xDE, 0, 0, 0, 0}));
}

TEST(WgpuSteps, WorkgroupsCoverTheWordsWithinTheDispatchCeiling) {
  // 16776960 is 65535 groups of 256 words, the most one dispatch covers at one word each. 2^29
  // words would need 2097152 groups and are cut to 65535, while zero words still give one group.
  const std::pair<std::int64_t, std::uint32_t> cases[] = {
      {0, 1}, {1, 1}, {256, 1}, {257, 2}, {16776960, 65535}, {1LL << 29, 65535}};
  for (const auto& [words, groups] : cases) {
    EXPECT_EQ(detail::clamp_workgroups(detail::workgroups_for(words)), groups) << words;
  }
}

// The blocks of the scan and hold entries: every word below n in exactly one block, blocks in
// invocation order, starting on whole groups of four words; the arithmetic holds at the top of the
// 32-bit range, where a careless sum would wrap and skip or repeat words.
TEST(WgpuSteps, InvocationBlocksCoverEveryWordOnceAtAnySize) {
  struct Case {
    std::uint32_t n, groups;
  };
  // With 4097 words on 3 groups there are 1025 quads for 768 invocations, so each takes 2.
  // Invocation 512 starts at quad 1024 and gets the single word 4096; those after it get nothing.
  const Case cases[] = {{0, 1},      {1, 1},       {3, 1},       {5, 1},
                        {1023, 1},   {1024, 1},    {1025, 1},    {4097, 3},
                        {262145, 1}, {1048583, 1}, {1048583, 2}, {1048583, 7}};
  for (const auto& c : cases) {
    std::uint64_t next = 0;
    for (std::uint32_t g = 0; g < c.groups * WGPU_WORKGROUP_SIZE; ++g) {
      const auto [first, last] = detail::invocation_block(g, c.groups, c.n);
      ASSERT_LE(first, last) << c.n << " g " << g;
      // Invocations beyond the last word return an empty block, which must not disturb the running
      // end.
      if (first == last) continue;
      ASSERT_EQ(first, next) << c.n << " g " << g;
      ASSERT_EQ(first % 4, 0u);
      next = last;
    }
    EXPECT_EQ(next, c.n) << c.n << " over " << c.groups;
  }
  // Near 2^32 words: one invocation's block, then the last block ends exactly at n.
  const std::uint32_t top = 0xFFFFFFFFu;
  EXPECT_EQ(detail::invocation_block(0, 1, top).first, 0u);
  const auto last = detail::invocation_block(255, 1, top);
  EXPECT_EQ(last.second, top);
  // There are 0x40000000 quads, so each invocation takes 0x400000 and the last one starts at word
  // 0xFF000000. A full block from there would end at 2^32, which wraps to 0 in 32 bits, so the end
  // must come from the words that remain.
  EXPECT_EQ(last.first, 255u * (0x40000000u / 256u) * 4u);
  // Beyond the ceiling the number of groups stops growing but no words are lost, because the block
  // length is worked out from the groups really dispatched.
  const std::pair<std::int64_t, std::uint32_t> dispatches[] = {{0, 1},
                                                               {1, 1},
                                                               {WGPU_BLOCK_WORDS * 256, 1},
                                                               {WGPU_BLOCK_WORDS * 256 + 1, 2},
                                                               {1LL << 40, 65535}};
  for (const auto& [words, groups] : dispatches) {
    EXPECT_EQ(detail::clamp_workgroups(detail::block_workgroups(words)), groups) << words;
  }
}

}  // namespace
}  // namespace orvo::engines
