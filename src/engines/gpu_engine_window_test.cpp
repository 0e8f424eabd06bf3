// Window pieces of the VRAM scan: the coverage window, the March tiles and the pattern labels.
#include "engines/gpu_engine_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "engines/gpu_engine_test_util.h"

namespace orvo::engines {
namespace {

using ::testing::ElementsAre;
using Words = std::vector<std::uint32_t>;

TEST(GpuCoverageWindow, SlidesByOneLengthAndWraps) {
  const CoverageWindow want[] = {{0, 300}, {300, 300}, {600, 300}, {196, 300}, {496, 300}};
  for (int cycle = 0; cycle < 5; ++cycle)
    EXPECT_EQ(coverage_window(1000, 30.0, cycle), want[cycle]) << cycle;
}

TEST(GpuCoverageWindow, EdgeSizesAndPercents) {
  struct Case {
    std::int64_t size;
    double percent;
    std::int64_t cycle;
    CoverageWindow want;
  };
  const Case cases[] = {
      {0, 50, 3, {0, 0}},
      {3, 100, 0, {0, 0}},  // below one word
      {-8, 100, 0, {0, 0}},
      {1003, 100, 7, {0, 1000}},  // whole region every cycle, cut to words
      {100, 1, 1, {4, 4}},        // at least one word
      {100, 0, 1, {4, 4}},        // held to 1 %
      {100, 250, 5, {0, 100}},    // held to 100 %
      {100, std::nan(""), 5, {0, 100}},
      {16, 50, 1, {8, 8}},
      {16, 50, 2, {4, 8}},         // 16 mod 12
      {1000, 30, -1, {404, 300}},  // -300 mod 704, as a cycle count never is
  };
  for (const auto& c : cases) {
    EXPECT_EQ(coverage_window(c.size, c.percent, c.cycle), c.want)
        << c.size << " bytes, " << c.percent << " %, cycle " << c.cycle;
  }
  // A huge cycle number neither overflows nor leaves the region.
  const auto w =
      coverage_window(std::int64_t{1} << 40, 37.0, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(w.start % 4, 0);
  EXPECT_GE(w.start, 0);
  EXPECT_LE(w.start + w.length, std::int64_t{1} << 40);
}

TEST(GpuMarch, TilesOfAWindow) {
  EXPECT_THAT(march_tiles(0), ::testing::IsEmpty());
  EXPECT_THAT(march_tiles(1), ElementsAre(MarchTile{0, 1}));
  EXPECT_THAT(march_tiles(262144), ElementsAre(MarchTile{0, 262144}));
  EXPECT_THAT(march_tiles(262145), ElementsAre(MarchTile{0, 262144}, MarchTile{262144, 1}));
}

constexpr std::uint64_t kMarchWords = 262145;

TEST(GpuMarch, SequenceCoversExactlyTheWindowAndEndsAtZero) {
  ORVO_OPEN_CL_SESSION(s);
  ClMem buf = testing::upload(*s, Words(kMarchWords + 2, 0xFFFFFFFFu));
  const std::size_t items = worker_work_items(device_compute_units(s->device));
  EXPECT_EQ(run_march_segment(s->program, s->q(), buf.get(), s->err(), items, 1, kMarchWords, {}),
            0);
  const Words after = testing::download(*s, buf.get(), kMarchWords + 2);
  EXPECT_EQ(after.front(), 0xFFFFFFFFu);
  EXPECT_EQ(after.back(), 0xFFFFFFFFu);
  EXPECT_EQ(std::count(after.begin() + 1, after.end() - 1, 0u), static_cast<long>(kMarchWords));
  EXPECT_EQ(run_march_segment(s->program, s->q(), buf.get(), s->err(), items, 1, 0, {}), 0);
  EXPECT_EQ(run_march_segment(s->program, s->q(), buf.get(), s->err(), items, 1, -5, {}), 0);
}

// A cell that loses its ones: the last word of every tile reads wrong in the read-1 elements,
// so the count shows how many tiles each of the two read-1 elements visited.
TEST(GpuMarch, EveryReadingTileIsCountedAndTheStopEndsTheWalk) {
  ORVO_OPEN_CL_SESSION(s, testing::program_with("bad += d[off + i] != 0xFFFFFFFFu;",
                                                "bad += d[off + i] != 0xFFFFFFFFu || i == n - 1;"));
  ClMem buf = create_buffer(s->context.get(), CL_MEM_READ_WRITE, kMarchWords * 4);
  const std::size_t items = worker_work_items(device_compute_units(s->device));
  EXPECT_EQ(run_march_segment(s->program, s->q(), buf.get(), s->err(), items, 0, kMarchWords, {}),
            4);

  // Stopped before the 4th tile: w0 (2 tiles) and r0w1 (first tile) ran, nothing counted yet.
  int tested = 0;
  const StopTest stop = [&] { return ++tested > 3; };
  EXPECT_EQ(run_march_segment(s->program, s->q(), buf.get(), s->err(), items, 0, kMarchWords, stop),
            0);
  EXPECT_EQ(tested, 4);
  // Stopped after the first read-1 tile (ascending r1w0 over tile 0 counts its last word).
  tested = 0;
  const StopTest later = [&] { return ++tested > 5; };
  EXPECT_EQ(
      run_march_segment(s->program, s->q(), buf.get(), s->err(), items, 0, kMarchWords, later), 1);
}

TEST(GpuPatternLabels, EveryKeyInKeyOrder) {
  EXPECT_THAT(
      pattern_labels(std::vector<std::string>{"memstress", "solid", "bogus", "checker", "fade"}),
      ElementsAre("memstress bandwidth", "solid 0x00000000", "solid 0xFFFFFFFF",
                  "checkerboard 0x55555555", "checkerboard 0xAAAAAAAA", "bit-fade hold"));
  EXPECT_THAT(pattern_labels(
                  std::vector<std::string>{"address", "march", "walk", "random", "mod20", "block"}),
              ElementsAre("address walk (+invert)", "March OpenCL tileado", "walking 1/0 bits",
                          "PRNG sequence (seeded)", "modulo-20 pattern", "block move / rotate"));
}

}  // namespace
}  // namespace orvo::engines
