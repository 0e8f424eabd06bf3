#include "common/regex.h"

#include <gtest/gtest.h>

#include <thread>

namespace orvo::common {
namespace {

TEST(Regex, LookBehindAndGroups) {
  static const Regex ec(R"((?<![a-z])ec(?![a-z]))", Regex::kIgnoreCase);
  EXPECT_TRUE(ec.search("CPU EC fan"));
  EXPECT_FALSE(ec.search("specific"));
  const Regex kv(R"((\w+)=(\d+)?)");
  const auto m = kv.find("ação=12");
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)[1], "ação");
  EXPECT_EQ((*m)[2], "12");
  const auto m2 = kv.find("x=");
  ASSERT_TRUE(m2);
  EXPECT_FALSE(m2->has(2));
}

TEST(Regex, CaseFoldsAccentsAndFindsAll) {
  const Regex r("memória", Regex::kIgnoreCase);
  EXPECT_TRUE(r.search("MEMÓRIA insuficiente"));
  const Regex d(R"(\d+)");
  const auto all = d.find_all("a1b22c333");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2][0], "333");
  EXPECT_EQ(d.replace_all("a1b22", "#"), "a#b#");
  EXPECT_TRUE(d.full_match("123"));
  EXPECT_FALSE(d.full_match("123a"));
  EXPECT_TRUE(Regex("a|ab").full_match("ab"));
  EXPECT_FALSE(d.search("sem números \xFF"));  // invalid bytes do not break matching
}

TEST(Regex, BadPatternThrowsAndSharedUseIsSafe) {
  EXPECT_THROW(Regex("("), std::invalid_argument);
  static const Regex r(R"(x(\d))");
  std::vector<std::thread> ts;
  std::atomic<int> hits{0};
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) hits += r.search("ax5") ? 1 : 0;
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(hits, 4000);
}

}  // namespace
}  // namespace orvo::common
