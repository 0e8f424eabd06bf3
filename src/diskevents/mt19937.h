// The published Mersenne Twister (MT19937) with its init_by_array seeding, which the standard
// library does not offer (std::seed_seq seeds differently).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace orvo::diskevents {

class Mt19937 {
 public:
  Mt19937(const std::uint32_t* key, std::size_t key_len);
  std::uint32_t next();
  // The next n / 4 outputs, each laid down least significant byte first; n a multiple of 4.
  // Four lanes at a time: the verify pattern is made as fast as a drive reads.
  void fill(std::uint8_t* out, std::size_t n);

 private:
  void init_genrand(std::uint32_t s);
  void generate();
  std::array<std::uint32_t, 624> mt_{};
  std::size_t mti_ = 625;
};

}  // namespace orvo::diskevents
