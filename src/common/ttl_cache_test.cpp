#include "common/ttl_cache.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvo::common {
namespace {

TEST(TtlCache, AgeCountsFromQueryStartAndEmptyAnswersAreCached) {
  FakeClock clock;
  TtlCache<std::vector<int>> cache(2.0, clock.fn());
  int calls = 0;
  EXPECT_TRUE(cache.never_queried());
  auto slow_empty = [&] {
    ++calls;
    clock.advance(1.5);  // the query itself takes time
    return std::vector<int>{};
  };
  EXPECT_TRUE(cache.get(slow_empty).empty());
  EXPECT_FALSE(cache.never_queried());
  EXPECT_EQ(calls, 1);
  clock.advance(0.4);  // 1.9 s since the query began: still fresh
  cache.get(slow_empty);
  EXPECT_EQ(calls, 1);
  clock.advance(0.1);  // 2.0 s: stale
  cache.get(slow_empty);
  EXPECT_EQ(calls, 2);
  cache.get(slow_empty, /*force=*/true);
  EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace orvo::common
