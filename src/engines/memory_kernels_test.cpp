#include "engines/memory_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace orvo::engines::kernels {
namespace {

// The writes that go straight to memory start and end on any word, inside a buffer whose
// neighbours must stay untouched.
TEST(MemoryKernels, WritesToMemoryFillExactlyTheirRangeFromAnyWord) {
  constexpr std::uint32_t kGuard = 0xDEADBEEFu;
  for (const std::size_t begin : {0u, 1u, 2u, 3u, 5u}) {
    for (const std::size_t n : {0u, 1u, 3u, 4u, 15u, 16u, 17u, 64u, 131u}) {
      std::vector<std::uint32_t> buf(begin + n + 8, kGuard);
      fill_pairs_uncached(buf.data() + begin, n, 0xAAAAAAAAu, 0x55555555u);
      for (std::size_t i = 0; i < buf.size(); ++i) {
        const bool inside = i >= begin && i < begin + n;
        const std::uint32_t want =
            !inside ? kGuard : ((i - begin) % 2 == 0 ? 0xAAAAAAAAu : 0x55555555u);
        ASSERT_EQ(buf[i], want) << "begin " << begin << " n " << n << " word " << i;
      }
      EXPECT_EQ(scan_pairs(buf.data() + begin, n, 0xAAAAAAAAu, 0x55555555u).even.count, 0u);
      fill_uncached(buf.data() + begin, n, 7u);
      EXPECT_EQ(scan_value(buf.data() + begin, n, 7u).count, 0u);
      EXPECT_EQ(buf[begin + n], kGuard);
    }
  }
}

// The check makes the words of the fill in registers: on the words a twin generator filled, in
// steps of any size, it finds exactly the words changed since, and leaves its streams where the
// fill left the twin's.
TEST(MemoryKernels, UniformScanFindsTheWordsChangedSinceATwinFilledThem) {
  struct Case {
    std::vector<std::size_t> steps;  // the fill sizes, in turn
    std::vector<std::size_t> changed;
  };
  const std::vector<Case> cases = {
      {{0, 8, 64}, {}}, {{13, 7, 1}, {0}},           {{13, 7, 1}, {12, 13, 20}},
      {{1000}, {999}},  {{1000, 5}, {7, 500, 1003}},
  };
  for (const auto& c : cases) {
    std::size_t total = 0;
    for (const auto n : c.steps) total += n;
    std::vector<std::uint32_t> buf(total), want(total);
    UniformWords filler(0xC0FFEEu), checker(0xC0FFEEu);
    std::size_t at = 0;
    for (const auto n : c.steps) {
      filler.fill(buf.data() + at, n);
      at += n;
    }
    want = buf;
    for (const auto i : c.changed) buf[i] ^= 0x10u;
    at = 0;
    for (const auto n : c.steps) {
      std::size_t count = 0, first = n;
      for (const auto i : c.changed) {
        if (i < at || i >= at + n) continue;
        ++count;
        first = std::min(first, i - at);
      }
      const auto s = checker.scan(buf.data() + at, n);
      EXPECT_EQ(s.scan.count, count) << "step at " << at;
      EXPECT_EQ(s.scan.first, first) << "step at " << at;
      if (count) {
        EXPECT_EQ(s.first_expected, want[at + first]) << "step at " << at;
      }
      at += n;
    }
    std::uint32_t next_fill[9], next_scan[9];
    filler.fill(next_fill, 9);
    checker.fill(next_scan, 9);
    EXPECT_TRUE(std::equal(next_fill, next_fill + 9, next_scan));
  }
}

}  // namespace
}  // namespace orvo::engines::kernels
