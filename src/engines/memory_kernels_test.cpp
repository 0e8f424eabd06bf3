#include "engines/memory_kernels.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace orvo::engines::kernels
