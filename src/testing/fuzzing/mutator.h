// Test-only: the inputs the fuzz driver feeds a parser after its seeds. Each input is a seed or
// an earlier input changed by a few random edits (bit flips, byte inserts and deletes, splices
// with another seed, truncations, odd numbers in place of digits, broken UTF-8). The sequence
// depends only on the seed number and the corpus, so a failing run repeats exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvo::testing::fuzzing {

// splitmix64: tiny, and the same numbers on every compiler (the standard distributions are not).
class Prng {
 public:
  explicit Prng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next();
  // Uniform enough in [0, n); 0 when n is 0.
  std::size_t below(std::size_t n);

 private:
  std::uint64_t state_;
};

class Mutator {
 public:
  // An empty corpus starts from the empty input. Inputs never grow past max_len bytes.
  Mutator(std::vector<std::string> corpus, std::uint64_t seed, std::size_t max_len);
  std::string next();

 private:
  void mutate_once(std::string& s);
  void replace_number(std::string& s);
  const std::string& other_seed();

  std::vector<std::string> corpus_;
  Prng rng_;
  std::size_t max_len_;
  // Recent outputs, so edits stack up over several steps.
  std::vector<std::string> recent_;
  std::size_t recent_next_ = 0;
};

}  // namespace orvo::testing::fuzzing
