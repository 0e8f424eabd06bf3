/*
 * Checks the region lists in two ways: exact labels and sizes for small cases worked out by hand,
 * and a general layout check that recomputes each position from the buffer sizes. The general
 * check walks the regions with its own running offset, so it does not depend on how the builder
 * finds its positions. The last test sets labels directly to reach forms that the builder's cases
 * do not produce.
 */
#include "engines/gpu_topology.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvo::engines {
namespace {

// Reduces the regions to their names, so a failed comparison prints a short list.
std::vector<std::string> labels(const std::vector<VramRegion>& regions) {
  std::vector<std::string> out;
  for (const auto& r : regions) out.push_back(r.label);
  return out;
}

// What every region list must be: contiguous in global order from 0, without gaps or overlap,
// each region inside its buffer, numbered in order, and covering the pool up to what the last
// segment's rounding leaves.
void expect_sound_layout(const std::vector<std::pair<int, std::int64_t>>& buffers,
                         const std::vector<VramRegion>& regions) {
  std::int64_t cursor = 0;
  for (std::size_t i = 0; i < regions.size(); ++i) {
    const auto& r = regions[i];
    SCOPED_TRACE(r.label);
    EXPECT_EQ(r.index, static_cast<int>(i));
    EXPECT_EQ(r.global_offset_bytes, cursor);
    EXPECT_EQ(r.size_bytes % 4, 0);
    EXPECT_GE(r.size_bytes, 4);
    std::int64_t start = 0;
    bool found = false;
    // Adds up the buffers before the region's own to get its global start. This relies on buffer
    // indices being unique and sizes not being negative.
    for (const auto& [index, size] : buffers) {
      if (index == r.buffer_index) {
        found = true;
        // Ties the two addresses together: the buffer's start plus the local offset must be the
        // global offset.
        EXPECT_EQ(start + r.offset_bytes, r.global_offset_bytes);
        EXPECT_LE(r.offset_bytes + r.size_bytes, size);
        break;
      }
      start += size;
    }
    EXPECT_TRUE(found);
    cursor += r.size_bytes;
  }
  std::int64_t total = 0;
  for (const auto& b : buffers) total += b.second;
  // Rounding down to whole words can leave at most 3 bytes. An empty region list passes only for a
  // pool that small.
  EXPECT_LE(total - cursor, 3) << "pool not covered";
}

// The widths cover an even count (256 bits, 8 segments), odd counts where the last region takes
// bank 0 (352 and 96), and both limits: 63 / 32 is 1 and is raised to 2, while 1024 / 32 is 32 and
// is lowered to 24.
TEST(GpuTopology, RegionLabelsFollowTheBusWidth) {
  struct Case {
    int bus;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {352,
       {"R00_A1", "R01_A0", "R02_B1", "R03_B0", "R04_C1", "R05_C0", "R06_D1", "R07_D0", "R08_E1",
        "R09_E0", "R10_F0"}},
      {256, {"R00_A1", "R01_A0", "R02_B1", "R03_B0", "R04_C1", "R05_C0", "R06_D1", "R07_D0"}},
      {96, {"R00_A1", "R01_A0", "R02_B0"}},
      {63, {"R00_A1", "R01_A0"}},
      {0, {"R00_A1", "R01_A0"}},
      {-64, {"R00_A1", "R01_A0"}},
      {1024, {"R00_A1", "R01_A0", "R02_B1", "R03_B0", "R04_C1", "R05_C0", "R06_D1", "R07_D0",
              "R08_E1", "R09_E0", "R10_F1", "R11_F0", "R12_G1", "R13_G0", "R14_H1", "R15_H0",
              "R16_I1", "R17_I0", "R18_J1", "R19_J0", "R20_K1", "R21_K0", "R22_L1", "R23_L0"}},
  };
  // 8 GiB, beyond 32 bits, so the shift has to be done in 64-bit arithmetic.
  const std::int64_t vram = 8LL << 30;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bus);
    const auto regions = build_partitions(vram, c.bus);
    EXPECT_EQ(labels(regions), c.labels);
    expect_sound_layout({{0, vram}}, regions);
  }
}

// 64 bytes on a 128-bit bus make four segments of 16. The third starts at 32 with 8 bytes left in
// buffer 0, so it becomes two pieces of 8, and the fourth starts at offset 8 of buffer 1. Expected
// fields are label, buffer, offset, size, global offset and list index.
TEST(GpuTopology, SegmentSplitOverTwoBuffersGetsPieceLetters) {
  const std::vector<std::pair<int, std::int64_t>> pool = {{0, 40}, {1, 24}};
  const auto regions = build_pool_regions(pool, 128);
  const std::vector<VramRegion> expected = {
      {"R00_A1", 0, 0, 16, 0, 0},  {"R01_A0", 0, 16, 16, 16, 1}, {"R02_B1a", 0, 32, 8, 32, 2},
      {"R02_B1b", 1, 0, 8, 40, 3}, {"R03_B0", 1, 8, 16, 48, 4},
  };
  EXPECT_EQ(regions, expected);
  EXPECT_EQ(regions[2].channel(), "B");
  EXPECT_EQ(regions[2].bank(), 0);  // a piece letter is not a bank digit
  EXPECT_EQ(regions[0].bank(), 1);
  EXPECT_EQ(regions[1].bank(), 0);
}

// 1000 / 8 is 125, rounded down to 124. Seven of those end at 868, which leaves 132 for the last.
TEST(GpuTopology, LastSegmentTakesTheRemainder) {
  const auto regions = build_partitions(1000, 256);
  ASSERT_EQ(regions.size(), 8u);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(regions[i].size_bytes, 124) << i;
  EXPECT_EQ(regions[7].size_bytes, 132);
  EXPECT_EQ(regions[7].global_offset_bytes, 868);
}

// All buffer sizes are multiples of 4, so no buffer ends in a partial word and full coverage can
// be demanded at every width.
TEST(GpuTopology, PoolsOfManyBuffersAreCoveredWithoutGaps) {
  const std::vector<std::vector<std::pair<int, std::int64_t>>> pools = {
      // The planner's shape: equal buffers and a short last one.
      {{0, 2040109464}, {1, 2040109464}, {2, 2040109464}, {3, 340913032}},
      // A segment spanning three buffers.
      {{0, 12}, {1, 8}, {2, 8}, {3, 100}},
      // Buffers of several sizes, indices as the pool numbered them.
      {{0, 1000}, {1, 4}, {2, 4000}, {3, 28}, {4, 996}},
  };
  for (const int bus : {64, 128, 192, 256, 352, 384}) {
    for (const auto& pool : pools) {
      SCOPED_TRACE(::testing::Message() << "bus " << bus << " first " << pool[0].second);
      expect_sound_layout(pool, build_pool_regions(pool, bus));
    }
  }
  // 128 bytes at 64 bits give two segments of 64. The first takes 12, 8 and 8 bytes from the small
  // buffers and 36 from the last, hence four pieces; the second fits whole.
  const auto three = build_pool_regions({{0, 12}, {1, 8}, {2, 8}, {3, 100}}, 64);
  EXPECT_EQ(labels(three),
            (std::vector<std::string>{"R00_A1a", "R00_A1b", "R00_A1c", "R00_A1d", "R01_A0"}));
}

// The smallest unit is one 4-byte word, so no buffers, 0 bytes and 3 bytes all give an empty list.
TEST(GpuTopology, TinyPoolsGetOneWordSegmentsOrNothing) {
  EXPECT_TRUE(build_pool_regions({}, 256).empty());
  EXPECT_TRUE(build_partitions(0, 256).empty());
  EXPECT_TRUE(build_partitions(3, 256).empty());
  // 12 bytes over 8 segments would be 1 byte each: three one-word segments instead.
  const auto small = build_partitions(12, 256);
  EXPECT_EQ(labels(small), (std::vector<std::string>{"R00_A1", "R01_A0", "R02_B0"}));
  for (const auto& r : small) EXPECT_EQ(r.size_bytes, 4);
  // A single segment is also the last of an odd count.
  EXPECT_EQ(labels(build_partitions(4, 256)), std::vector<std::string>{"R00_A0"});
}

// Channel is one character and bank one digit, so X15 reads as channel X, bank 5. A piece letter
// at the end gives bank 0, and a label with nothing after the underscore is treated like one
// without it.
TEST(GpuTopology, ChannelAndBankOfUnusualLabels) {
  struct Case {
    const char* label;
    const char* channel;
    int bank;
  };
  const Case cases[] = {{"R04_C1", "C", 1},  {"R05_C0", "C", 0}, {"R02_B1b", "B", 0},
                        {"R30_X15", "X", 5}, {"R00", "?", 0},    {"R00_", "?", 0}};
  for (const auto& c : cases) {
    VramRegion r;
    r.label = c.label;
    EXPECT_EQ(r.channel(), c.channel) << c.label;
    EXPECT_EQ(r.bank(), c.bank) << c.label;
  }
}

}  // namespace
}  // namespace orvo::engines
