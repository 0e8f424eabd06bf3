#include "engines/memory_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engines/memory_engine.h"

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

// Each of the eight streams is xorshift128, one step for every eight words, over fills of any
// size at either vector width: word i = S(word i-8) ^ T(word i-32), with S(v) = v ^ (v >> 19) and
// T(v) = t ^ (t >> 8), t = v ^ (v << 11).
TEST(MemoryKernels, UniformWordsFollowTheXorshiftRecurrence) {
  auto s = [](std::uint32_t v) { return v ^ (v >> 19); };
  auto t = [](std::uint32_t v) {
    const std::uint32_t a = v ^ (v << 11);
    return a ^ (a >> 8);
  };
  for (const bool narrow : {false, true}) {
    force_narrow_vectors(narrow);
    UniformWords g(0x1234u);
    std::vector<std::uint32_t> words;
    for (const std::size_t n : {8u, 24u, 16u, 1000u, 40u, 2056u, 8u}) {
      std::vector<std::uint32_t> piece(n);
      g.fill(piece.data(), n);
      words.insert(words.end(), piece.begin(), piece.end());
    }
    force_narrow_vectors(false);
    for (std::size_t i = 32; i < words.size(); ++i) {
      ASSERT_EQ(words[i], s(words[i - 8]) ^ t(words[i - 32]))
          << "narrow " << narrow << " word " << i;
    }
  }
}

// The eight-word loops, where the processor has them, make the very words the four-word loops
// make, from any start and in steps of any size; a word changed is found by both.
TEST(MemoryKernels, WideAndNarrowGeneratorsMakeTheSameWords) {
  struct Made {
    std::vector<std::uint32_t> address, stuck, random;
    std::vector<MadeScan> scans;
  };
  auto make = [](bool narrow) {
    force_narrow_vectors(narrow);
    Made m;
    UniformWords writer(0xBEEFu), checker(0xBEEFu);
    // Ranges that start on a 32-byte boundary and ranges that do not.
    std::vector<std::uint32_t> space(3 * 1040);
    auto* aligned = space.data() + (32 - reinterpret_cast<std::uintptr_t>(space.data()) % 32) / 4;
    for (const std::size_t shift : {0u, 1u}) {
      for (const std::uint64_t start : {0ull, 5ull, 0xFFFF'FFF0ull, 0x1'0000'0003ull}) {
        for (const std::size_t n : {0u, 3u, 8u, 13u, 1027u}) {
          std::uint32_t* a = aligned + shift;
          std::uint32_t* st = a + 1040;
          std::uint32_t* r = st + 1040;
          address_words(start, a, n);
          stuck_words(start, st, n);
          writer.fill(r, n);
          if (n) r[n / 2] ^= 0x40u;
          m.scans.push_back(scan_address(a, start, n, 0u));
          m.scans.push_back(checker.scan(r, n));
          m.address.insert(m.address.end(), a, a + n);
          m.stuck.insert(m.stuck.end(), st, st + n);
          m.random.insert(m.random.end(), r, r + n);
        }
      }
    }
    force_narrow_vectors(false);
    return m;
  };
  const Made wide = make(false), narrow = make(true);
  EXPECT_EQ(wide.address, narrow.address);
  EXPECT_EQ(wide.stuck, narrow.stuck);
  EXPECT_EQ(wide.random, narrow.random);
  ASSERT_EQ(wide.scans.size(), narrow.scans.size());
  for (std::size_t i = 0; i < wide.scans.size(); ++i) {
    EXPECT_EQ(wide.scans[i].scan.count, narrow.scans[i].scan.count) << i;
    EXPECT_EQ(wide.scans[i].scan.first, narrow.scans[i].scan.first) << i;
    EXPECT_EQ(wide.scans[i].first_expected, narrow.scans[i].first_expected) << i;
  }
  EXPECT_EQ(narrow.address[1], address_word(1));
  EXPECT_EQ(narrow.stuck[1], ~address_word(1));
}

// The constant-word fills and checks on both vector widths: the words written cover exactly the
// range, and one flipped bit anywhere (in the eight-word body, the four-word rest or the last
// words) is counted once, at its word and on its side of the pairs.
TEST(MemoryKernels, ConstantWordKernelsFindAFlipAtItsWordOnBothWidths) {
  constexpr std::uint32_t kGuard = 0xDEADBEEFu, kEven = 0x55555555u, kOdd = 0xAAAAAAAAu;
  for (const bool narrow : {false, true}) {
    force_narrow_vectors(narrow);
    for (const std::size_t n : {1u, 7u, 8u, 13u, 40u, 1029u}) {
      for (const std::size_t flip : {std::size_t{0}, n / 2, n - 1}) {
        SCOPED_TRACE(::testing::Message() << "narrow " << narrow << " n " << n << " flip " << flip);
        std::vector<std::uint32_t> buf(n + 2, kGuard);
        std::uint32_t* p = buf.data() + 1;
        fill(p, n, 0x12345678u);
        p[flip] ^= 0x100u;
        const Scan value = scan_value(p, n, 0x12345678u);
        EXPECT_EQ(value.count, 1u);
        EXPECT_EQ(value.first, flip);

        xor_all(p, n, 0xFFFFFFFFu);
        const Scan inverted = scan_value(p, n, ~0x12345678u);
        EXPECT_EQ(inverted.count, 1u);
        EXPECT_EQ(inverted.first, flip);

        std::vector<std::uint32_t> want(n, ~0x12345678u);
        const Scan words = scan_words(p, want.data(), n);
        EXPECT_EQ(words.count, 1u);
        EXPECT_EQ(words.first, flip);

        fill_pairs(p, n, kEven, kOdd);
        for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(p[i], i % 2 == 0 ? kEven : kOdd) << i;
        p[flip] ^= 0x1u;
        const PairScan pairs = scan_pairs(p, n, kEven, kOdd);
        const Scan& hit = flip % 2 == 0 ? pairs.even : pairs.odd;
        const Scan& clean = flip % 2 == 0 ? pairs.odd : pairs.even;
        EXPECT_EQ(hit.count, 1u);
        EXPECT_EQ(hit.first, flip);
        EXPECT_EQ(clean.count, 0u);
        EXPECT_EQ(buf.front(), kGuard);
        EXPECT_EQ(buf.back(), kGuard);
      }
    }
  }
  force_narrow_vectors(false);
}

}  // namespace
}  // namespace orvo::engines::kernels
