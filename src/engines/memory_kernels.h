// The RAM test's inner loops: fills, counting compares and word generators over whole arrays,
// written on four- and eight-word vectors so that they run at memory speed whatever the optimiser
// decides. Counting goes on past the first differing word, but the clean case pays for nothing
// beyond the compare: the first bad word is looked up only when the count is not zero. Pure
// functions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvo::engines::kernels {

// Words per chunk of the generated patterns (1 MiB), and the most words counted in one vector
// pass (keeps the per-lane counters far from overflow).
inline constexpr std::size_t kChunkWords = 262144;

void fill(std::uint32_t* p, std::size_t n, std::uint32_t v);
// Even words (counted from p) get `even`, odd words `odd`.
void fill_pairs(std::uint32_t* p, std::size_t n, std::uint32_t even, std::uint32_t odd);
// The same two fills written straight to memory: when they return no line of the range is left in
// any cache, so the next read of it is served by the memory itself, however small the range.
void fill_uncached(std::uint32_t* p, std::size_t n, std::uint32_t v);
void fill_pairs_uncached(std::uint32_t* p, std::size_t n, std::uint32_t even, std::uint32_t odd);
// p[i] ^= m for every word.
void xor_all(std::uint32_t* p, std::size_t n, std::uint32_t m);

// Differing words, and the index of the first one (n when there is none).
struct Scan {
  std::uint64_t count = 0;
  std::size_t first = 0;
};
Scan scan_value(const std::uint32_t* p, std::size_t n, std::uint32_t v);
Scan scan_words(const std::uint32_t* p, const std::uint32_t* expected, std::size_t n);
// Even and odd words apart, against `even` and `odd`.
struct PairScan {
  Scan even, odd;
};
PairScan scan_pairs(const std::uint32_t* p, std::size_t n, std::uint32_t even, std::uint32_t odd);

// address_word(start + k) for k < n.
void address_words(std::uint64_t start, std::uint32_t* out, std::size_t n);
// The complement of the same.
void stuck_words(std::uint64_t start, std::uint32_t* out, std::size_t n);
// p[k] against address_word(start + k) XOR mask for k < n, the words made in registers as they
// are compared; with the expected word of the first differing one.
struct MadeScan {
  Scan scan;
  std::uint32_t first_expected = 0;
};
MadeScan scan_address(const std::uint32_t* p, std::uint64_t start, std::size_t n,
                      std::uint32_t mask);

// The kernels run eight words to a vector where the processor allows it (chosen once, at run
// time), four otherwise; tests force the four-word loops to hold both to the same results.
void force_narrow_vectors(bool on);

// Uniform 32-bit words from eight interleaved xorshift128 streams. A generator seeded alike
// gives the same words for the same sequence of fill() sizes.
class UniformWords {
 public:
  explicit UniformWords(std::uint32_t seed);
  void fill(std::uint32_t* out, std::size_t n);
  // p[k] against the words fill(out, n) would give, made in registers as they are compared; the
  // streams move on as that fill would move them.
  MadeScan scan(const std::uint32_t* p, std::size_t n);

 private:
  std::uint64_t count_differing(const std::uint32_t* p, std::size_t n);

  alignas(32) std::uint32_t s_[4][8];
};

}  // namespace orvo::engines::kernels
