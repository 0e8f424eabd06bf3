// A seedable generator of standard-normal doubles, fast enough that filling the CPU test's matrices
// stays a small share of a cycle: xoshiro256++ bits through a 256-layer ziggurat. The same seed
// always gives the same sequence. One generator belongs to one thread.
#pragma once

#include <cstdint>
#include <span>

namespace orvo::engines {

class NormalGenerator {
 public:
  explicit NormalGenerator(std::uint64_t seed);
  double operator()();
  void fill(std::span<double> out);
  std::uint64_t next_bits();

 private:
  std::uint64_t s_[4];
};

}  // namespace orvo::engines
