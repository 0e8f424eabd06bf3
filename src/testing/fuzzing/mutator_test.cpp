/*
 * Draws long sequences from Mutator and checks what holds for them as a whole: that they repeat,
 * vary and stay within the limit. The seeds are fixed, so the results do not change from run to
 * run.
 */
#include "testing/fuzzing/mutator.h"

#include <gtest/gtest.h>

#include <set>

namespace orvo::testing::fuzzing {
namespace {

std::vector<std::string> take(Mutator& m, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(m.next());
  return out;
}

const std::vector<std::string> kCorpus = {R"({"temperature": 41, "name": "Samsung"})",
                                          "MemTotal:       16318480 kB\nMemFree: 1 kB\n"};

TEST(FuzzMutator, TheSameSeedGivesTheSameInputsAndAnotherSeedOthers) {
  Mutator a(kCorpus, 7, 4096);
  Mutator b(kCorpus, 7, 4096);
  Mutator c(kCorpus, 8, 4096);
  const auto first = take(a, 500);
  EXPECT_EQ(first, take(b, 500));
  EXPECT_NE(first, take(c, 500));
}

TEST(FuzzMutator, InputsVaryAndStayWithinTheLengthLimit) {
  // Both seeds are shorter than 64 bytes, so an output of exactly 64 has grown up to the limit.
  Mutator m(kCorpus, 1, 64);
  std::set<std::string> distinct;
  bool grew = false, shrank = false, odd_number = false;
  for (const auto& s : take(m, 5000)) {
    ASSERT_LE(s.size(), 64u);
    distinct.insert(s);
    grew |= s.size() == 64;
    shrank |= s.size() < 20;
    // Neither seed holds this number; it comes from the mutator's table.
    odd_number |= s.find("18446744073709551616") != std::string::npos;
  }
  EXPECT_GT(distinct.size(), 4000u);
  EXPECT_TRUE(grew && shrank && odd_number);
}

TEST(FuzzMutator, StartsFromNothingWithoutSeeds) {
  // An empty corpus becomes one empty seed, so the length comes from the edits alone.
  Mutator m({}, 3, 128);
  std::size_t longest = 0;
  for (const auto& s : take(m, 1000)) longest = std::max(longest, s.size());
  EXPECT_GT(longest, 8u);
}

}  // namespace
}  // namespace orvo::testing::fuzzing
