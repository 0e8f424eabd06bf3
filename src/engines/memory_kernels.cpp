#include "engines/memory_kernels.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace orvo::engines::kernels {
namespace {

// Four words: one register on every x86-64 processor.
using V8 = std::uint32_t __attribute__((vector_size(16)));
using M8 = std::int32_t __attribute__((vector_size(16)));  // comparison lanes: -1 true, 0 false
constexpr std::size_t kLanes = 4;

inline V8 load(const std::uint32_t* p) {
  V8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store(std::uint32_t* p, V8 v) { std::memcpy(p, &v, sizeof v); }
inline V8 splat(std::uint32_t x) { return V8{} + x; }
inline std::uint64_t lane_sum(M8 acc) {
  std::uint64_t s = 0;
  for (std::size_t l = 0; l < kLanes; ++l) s += static_cast<std::uint32_t>(acc[l]);
  return s;
}

std::size_t vector_end(std::size_t n) { return n - n % kLanes; }

template <typename Differs>
std::size_t first_where(std::size_t n, Differs differs) {
  for (std::size_t i = 0; i < n; ++i) {
    if (differs(i)) return i;
  }
  return n;
}

std::uint64_t splitmix64(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

namespace {

std::atomic<bool> narrow_only{false};

// The generated patterns spend more on making their words than on memory when they make four at a
// time; processors with 256-bit integer vectors make eight at once. The words are the same either
// way: lane l of the wide vector is lane l % 4 of the narrow vector l / 4.
bool wide_vectors() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes && !narrow_only.load(std::memory_order_relaxed);
}

constexpr std::uint32_t kAddressMul = 0x9E3779B1u;

struct WideAddress {
  __m256i idx, prod, mix;
  [[gnu::target("avx2")]] WideAddress(std::uint32_t i0, std::uint32_t mix_word)
      : idx(_mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(i0)),
                             _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7))),
        prod(_mm256_mullo_epi32(idx, _mm256_set1_epi32(static_cast<int>(kAddressMul)))),
        mix(_mm256_set1_epi32(static_cast<int>(mix_word))) {}
  [[gnu::target("avx2")]] __m256i next() {
    const __m256i word = _mm256_xor_si256(_mm256_xor_si256(prod, _mm256_slli_epi32(idx, 7)), mix);
    prod = _mm256_add_epi32(prod, _mm256_set1_epi32(static_cast<int>(kAddressMul * 8u)));
    idx = _mm256_add_epi32(idx, _mm256_set1_epi32(8));
    return word;
  }
};

// The differing words among `words`, from the per-lane counts of equal ones.
[[gnu::target("avx2")]] std::uint64_t differing(__m256i equal_lanes, std::size_t words) {
  alignas(32) std::uint32_t lanes[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), equal_lanes);
  std::uint64_t equal = 0;
  for (const auto l : lanes) equal += l;
  return words - equal;
}

[[gnu::target("avx2")]] __m256i load8(const std::uint32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
[[gnu::target("avx2")]] void store8(std::uint32_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// The constant-word kernels on 256-bit vectors: memory moves the same bytes in half the
// instructions, which on one core is the difference between keeping up with memory and not. Each
// stops at the last whole eight words and returns where it stopped; the four-word loops finish.
[[gnu::target("avx2")]] __m256i pairs8(std::uint32_t even, std::uint32_t odd) {
  const auto e = static_cast<int>(even), o = static_cast<int>(odd);
  return _mm256_setr_epi32(e, o, e, o, e, o, e, o);
}

// Even words get `even`, odd words `odd` (whole eight-word groups keep the pairing).
[[gnu::target("avx2")]] std::size_t fill_wide(std::uint32_t* p, std::size_t n, std::uint32_t even,
                                              std::uint32_t odd) {
  const __m256i x = pairs8(even, odd);
  const std::size_t end = n - n % 8;
  std::size_t i = 0;
  for (; i + 32 <= end; i += 32) {
    store8(p + i, x);
    store8(p + i + 8, x);
    store8(p + i + 16, x);
    store8(p + i + 24, x);
  }
  for (; i < end; i += 8) store8(p + i, x);
  return end;
}

[[gnu::target("avx2")]] std::size_t xor_wide(std::uint32_t* p, std::size_t n, std::uint32_t m) {
  const __m256i x = _mm256_set1_epi32(static_cast<int>(m));
  const std::size_t end = n - n % 8;
  for (std::size_t i = 0; i < end; i += 8) store8(p + i, _mm256_xor_si256(load8(p + i), x));
  return end;
}

// Equal lanes are counted per lane (-1 per match), in chunks that keep the counters far from
// overflow; `lanes` receives the per-lane counts of differing words.
[[gnu::target("avx2")]] std::size_t scan_value_wide(const std::uint32_t* p, std::size_t n,
                                                    std::uint32_t even, std::uint32_t odd,
                                                    std::uint64_t lanes[8]) {
  const __m256i x = pairs8(even, odd);
  const std::size_t end = n - n % 8;
  std::size_t i = 0;
  while (i < end) {
    const std::size_t stop = std::min(end, i + kChunkWords);
    const std::size_t from = i;
    __m256i eq0 = _mm256_setzero_si256(), eq1 = _mm256_setzero_si256();
    for (; i + 16 <= stop; i += 16) {
      eq0 = _mm256_sub_epi32(eq0, _mm256_cmpeq_epi32(load8(p + i), x));
      eq1 = _mm256_sub_epi32(eq1, _mm256_cmpeq_epi32(load8(p + i + 8), x));
    }
    for (; i < stop; i += 8) eq0 = _mm256_sub_epi32(eq0, _mm256_cmpeq_epi32(load8(p + i), x));
    alignas(32) std::uint32_t a[8], b[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(a), eq0);
    _mm256_store_si256(reinterpret_cast<__m256i*>(b), eq1);
    const std::size_t per_lane = (i - from) / 8;
    for (std::size_t l = 0; l < 8; ++l) lanes[l] += per_lane - a[l] - b[l];
  }
  return end;
}

[[gnu::target("avx2")]] std::size_t scan_words_wide(const std::uint32_t* p,
                                                    const std::uint32_t* expected, std::size_t n,
                                                    std::uint64_t& count) {
  const std::size_t end = n - n % 8;
  std::size_t i = 0;
  while (i < end) {
    const std::size_t stop = std::min(end, i + kChunkWords);
    const std::size_t from = i;
    __m256i eq = _mm256_setzero_si256();
    for (; i < stop; i += 8) {
      eq = _mm256_sub_epi32(eq, _mm256_cmpeq_epi32(load8(p + i), load8(expected + i)));
    }
    count += differing(eq, i - from);
  }
  return end;
}

}  // namespace

void fill(std::uint32_t* p, std::size_t n, std::uint32_t v) {
  const V8 x = splat(v);
  const std::size_t end = vector_end(n);
  std::size_t i = wide_vectors() ? fill_wide(p, n, v, v) : 0;
  for (; i < end; i += kLanes) store(p + i, x);
  for (; i < n; ++i) p[i] = v;
}

void fill_pairs(std::uint32_t* p, std::size_t n, std::uint32_t even, std::uint32_t odd) {
  const V8 x = {even, odd, even, odd};
  const std::size_t end = vector_end(n);
  // Whole eight-word groups keep the pairing: word i is even when i is.
  std::size_t i = wide_vectors() ? fill_wide(p, n, even, odd) : 0;
  for (; i < end; i += kLanes) store(p + i, x);
  for (; i < n; ++i) p[i] = i % 2 == 0 ? even : odd;
}

namespace {

// Non-temporal stores bypass the caches and evict the line from every cache that holds it; the
// fence makes them reach memory before any later read of the range.
void stream_pairs(std::uint32_t* p, std::size_t n, std::uint32_t even, std::uint32_t odd) {
  std::size_t i = 0;
  auto word = [&](std::size_t k) { return k % 2 == 0 ? even : odd; };
  for (; i < n && reinterpret_cast<std::uintptr_t>(p + i) % 16 != 0; ++i) {
    _mm_stream_si32(reinterpret_cast<int*>(p + i), static_cast<int>(word(i)));
  }
  // The first vector word is even or odd depending on where alignment began.
  const __m128i x = i % 2 == 0 ? _mm_setr_epi32(static_cast<int>(even), static_cast<int>(odd),
                                                static_cast<int>(even), static_cast<int>(odd))
                               : _mm_setr_epi32(static_cast<int>(odd), static_cast<int>(even),
                                                static_cast<int>(odd), static_cast<int>(even));
  for (; i + 16 <= n; i += 16) {
    auto* v = reinterpret_cast<__m128i*>(p + i);
    _mm_stream_si128(v, x);
    _mm_stream_si128(v + 1, x);
    _mm_stream_si128(v + 2, x);
    _mm_stream_si128(v + 3, x);
  }
  for (; i + 4 <= n; i += 4) _mm_stream_si128(reinterpret_cast<__m128i*>(p + i), x);
  for (; i < n; ++i) _mm_stream_si32(reinterpret_cast<int*>(p + i), static_cast<int>(word(i)));
  _mm_sfence();
}

}  // namespace

void fill_uncached(std::uint32_t* p, std::size_t n, std::uint32_t v) { stream_pairs(p, n, v, v); }

void fill_pairs_uncached(std::uint32_t* p, std::size_t n, std::uint32_t even, std::uint32_t odd) {
  stream_pairs(p, n, even, odd);
}

void xor_all(std::uint32_t* p, std::size_t n, std::uint32_t m) {
  const V8 x = splat(m);
  const std::size_t end = vector_end(n);
  std::size_t i = wide_vectors() ? xor_wide(p, n, m) : 0;
  for (; i < end; i += kLanes) store(p + i, load(p + i) ^ x);
  for (; i < n; ++i) p[i] ^= m;
}

Scan scan_value(const std::uint32_t* p, std::size_t n, std::uint32_t v) {
  const V8 x = splat(v);
  const std::size_t end = vector_end(n);
  Scan s;
  std::size_t i = 0;
  if (wide_vectors()) {
    std::uint64_t lanes[8] = {};
    i = scan_value_wide(p, n, v, v, lanes);
    for (const auto l : lanes) s.count += l;
  }
  while (i < end) {
    const std::size_t stop = std::min(end, i + kChunkWords);
    M8 acc{};
    for (; i < stop; i += kLanes) acc -= (load(p + i) != x);
    s.count += lane_sum(acc);
  }
  for (; i < n; ++i) s.count += p[i] != v;
  s.first = s.count ? first_where(n, [&](std::size_t k) { return p[k] != v; }) : n;
  return s;
}

Scan scan_words(const std::uint32_t* p, const std::uint32_t* expected, std::size_t n) {
  const std::size_t end = vector_end(n);
  Scan s;
  std::size_t i = wide_vectors() ? scan_words_wide(p, expected, n, s.count) : 0;
  while (i < end) {
    const std::size_t stop = std::min(end, i + kChunkWords);
    M8 acc{};
    for (; i < stop; i += kLanes) acc -= (load(p + i) != load(expected + i));
    s.count += lane_sum(acc);
  }
  for (; i < n; ++i) s.count += p[i] != expected[i];
  s.first = s.count ? first_where(n, [&](std::size_t k) { return p[k] != expected[k]; }) : n;
  return s;
}

PairScan scan_pairs(const std::uint32_t* p, std::size_t n, std::uint32_t even, std::uint32_t odd) {
  const V8 x = {even, odd, even, odd};
  const std::size_t end = vector_end(n);
  PairScan s;
  std::size_t i = 0;
  if (wide_vectors()) {
    std::uint64_t lanes[8] = {};
    i = scan_value_wide(p, n, even, odd, lanes);
    for (std::size_t l = 0; l < 8; ++l) (l % 2 == 0 ? s.even : s.odd).count += lanes[l];
  }
  while (i < end) {
    const std::size_t stop = std::min(end, i + kChunkWords);
    M8 acc{};
    for (; i < stop; i += kLanes) acc -= (load(p + i) != x);
    for (std::size_t l = 0; l < kLanes; ++l) {
      (l % 2 == 0 ? s.even : s.odd).count += static_cast<std::uint32_t>(acc[l]);
    }
  }
  for (; i < n; ++i) {
    if (i % 2 == 0) {
      s.even.count += p[i] != even;
    } else {
      s.odd.count += p[i] != odd;
    }
  }
  auto first = [&](std::size_t from, std::uint32_t want) {
    for (std::size_t k = from; k < n; k += 2) {
      if (p[k] != want) return k;
    }
    return n;
  };
  s.even.first = s.even.count ? first(0, even) : n;
  s.odd.first = s.odd.count ? first(1, odd) : n;
  return s;
}

namespace {

// Writes the words `next()` makes over whole eight-word groups from `out`; returns where it
// stopped. Through the caches: on the machines measured, stores straight to memory were slower.
template <typename Maker>
[[gnu::target("avx2")]] std::size_t write_groups(std::uint32_t* out, std::size_t n, Maker& make) {
  const std::size_t end = n - n % 8;
  for (std::size_t k = 0; k < end; k += 8) store8(out + k, make.next());
  return end;
}

// Both stop at the last whole eight words and return where they stopped.
[[gnu::target("avx2")]] std::size_t address_words_wide(std::uint64_t start, std::uint32_t* out,
                                                       std::size_t n, std::uint32_t mix_word) {
  WideAddress a(static_cast<std::uint32_t>(start), mix_word);
  return write_groups(out, n, a);
}

[[gnu::target("avx2")]] std::size_t scan_address_wide(const std::uint32_t* p, std::uint64_t start,
                                                      std::size_t n, std::uint32_t mix_word,
                                                      std::uint64_t& count) {
  WideAddress a(static_cast<std::uint32_t>(start), mix_word);
  const std::size_t end = n - n % 8;
  std::size_t k = 0;
  while (k < end) {
    const std::size_t stop = std::min(end, k + kChunkWords);
    const std::size_t from = k;
    __m256i eq = _mm256_setzero_si256();
    for (; k < stop; k += 8) eq = _mm256_sub_epi32(eq, _mm256_cmpeq_epi32(load8(p + k), a.next()));
    count += differing(eq, k - from);
  }
  return end;
}

// address_word(start + k) XOR `mask`: i·K advances by 4·K per vector, so the loop needs no
// multiplication.
void address_words_xor(std::uint64_t start, std::uint32_t* out, std::size_t n, std::uint32_t mask) {
  const std::uint32_t mix_word = 0xA5A5A5A5u ^ mask;
  std::size_t k = wide_vectors() ? address_words_wide(start, out, n, mix_word) : 0;
  const auto i0 = static_cast<std::uint32_t>(start + k);
  V8 idx = {i0, i0 + 1, i0 + 2, i0 + 3};
  V8 prod = idx * kAddressMul;
  constexpr auto kStep = static_cast<std::uint32_t>(kLanes);
  const V8 idx_step = splat(kStep), prod_step = splat(kAddressMul * kStep), mix = splat(mix_word);
  const std::size_t end = vector_end(n);
  for (; k < end; k += kLanes) {
    store(out + k, prod ^ (idx << 7) ^ mix);
    prod += prod_step;
    idx += idx_step;
  }
  for (; k < n; ++k) {
    const auto x = static_cast<std::uint32_t>(start + k);
    out[k] = (x * kAddressMul) ^ (x << 7) ^ mix_word;
  }
}

}  // namespace

MadeScan scan_address(const std::uint32_t* p, std::uint64_t start, std::size_t n,
                      std::uint32_t mask) {
  const std::uint32_t mix_word = 0xA5A5A5A5u ^ mask;
  auto word = [&](std::size_t k) {
    const auto x = static_cast<std::uint32_t>(start + k);
    return (x * kAddressMul) ^ (x << 7) ^ mix_word;
  };
  MadeScan out;
  Scan& s = out.scan;
  std::size_t k = wide_vectors() ? scan_address_wide(p, start, n, mix_word, s.count) : 0;
  const auto i0 = static_cast<std::uint32_t>(start + k);
  V8 idx = {i0, i0 + 1, i0 + 2, i0 + 3};
  V8 prod = idx * kAddressMul;
  constexpr auto kStep = static_cast<std::uint32_t>(kLanes);
  const V8 idx_step = splat(kStep), prod_step = splat(kAddressMul * kStep), mix = splat(mix_word);
  const std::size_t end = vector_end(n);
  while (k < end) {
    const std::size_t stop = std::min(end, k + kChunkWords);
    M8 acc{};
    for (; k < stop; k += kLanes) {
      acc -= (load(p + k) != (prod ^ (idx << 7) ^ mix));
      prod += prod_step;
      idx += idx_step;
    }
    s.count += lane_sum(acc);
  }
  for (; k < n; ++k) s.count += p[k] != word(k);
  s.first = s.count ? first_where(n, [&](std::size_t i) { return p[i] != word(i); }) : n;
  if (s.count) out.first_expected = word(s.first);
  return out;
}

void force_narrow_vectors(bool on) { narrow_only.store(on, std::memory_order_relaxed); }

void address_words(std::uint64_t start, std::uint32_t* out, std::size_t n) {
  address_words_xor(start, out, n, 0u);
}

void stuck_words(std::uint64_t start, std::uint32_t* out, std::size_t n) {
  address_words_xor(start, out, n, 0xFFFFFFFFu);
}

UniformWords::UniformWords(std::uint32_t seed) {
  std::uint64_t sm = seed;
  for (std::size_t l = 0; l < 8; ++l) {
    for (int w = 0; w < 4; w += 2) {
      const std::uint64_t r = splitmix64(sm);
      s_[w][l] = static_cast<std::uint32_t>(r);
      s_[w + 1][l] = static_cast<std::uint32_t>(r >> 32);
    }
    if ((s_[0][l] | s_[1][l] | s_[2][l] | s_[3][l]) == 0) s_[0][l] = 1;  // a dead stream
  }
}

namespace {

// Four xorshift128 streams side by side. One step is w' = S(w) ^ T(x), with S(v) = v ^ (v >> 19)
// and T(v) = t ^ (t >> 8), t = v ^ (v << 11). S undoes itself (a word shifted right by 38 is
// zero), so two steps give w'' = w ^ S(T(x)) ^ T(y): each new pair of words waits on one
// exclusive-or of the last pair instead of three operations a word, and generating keeps up with
// memory. The streams step once for every eight words begun, a last partial group included.
struct Streams {
  V8 x, y, z, w;
  static V8 s(V8 v) { return v ^ (v >> 19); }
  static V8 t(V8 v) {
    const V8 a = v ^ (v << 11);
    return a ^ (a >> 8);
  }
  V8 next() {
    const V8 u = t(x);
    x = y;
    y = z;
    z = w;
    w = s(w) ^ u;
    return w;
  }
  // The next two words of every stream.
  void next2(V8& first, V8& second) {
    const V8 u0 = t(x), u1 = t(y);
    first = s(w) ^ u0;
    second = w ^ (s(u0) ^ u1);
    x = z;
    y = w;
    z = first;
    w = second;
  }
};

// Streams 0-3 give words 0-3 of every eight, streams 4-7 words 4-7.
using State = std::uint32_t[4][8];
Streams streams(const State& s, std::size_t first) {
  return {load(s[0] + first), load(s[1] + first), load(s[2] + first), load(s[3] + first)};
}
void save(State& s, const Streams& a, const Streams& b) {
  const V8 va[] = {a.x, a.y, a.z, a.w}, vb[] = {b.x, b.y, b.z, b.w};
  for (int w = 0; w < 4; ++w) {
    store(s[w], va[w]);
    store(s[w] + 4, vb[w]);
  }
}

// The eight streams in one wide vector each: lane l is stream l; the steps as in Streams.
struct WideStreams {
  __m256i x, y, z, w;
  [[gnu::target("avx2")]] explicit WideStreams(const State& s)
      : x(load8(s[0])), y(load8(s[1])), z(load8(s[2])), w(load8(s[3])) {}
  [[gnu::target("avx2")]] static __m256i s(__m256i v) {
    return _mm256_xor_si256(v, _mm256_srli_epi32(v, 19));
  }
  [[gnu::target("avx2")]] static __m256i t(__m256i v) {
    const __m256i a = _mm256_xor_si256(v, _mm256_slli_epi32(v, 11));
    return _mm256_xor_si256(a, _mm256_srli_epi32(a, 8));
  }
  [[gnu::target("avx2")]] __m256i next() {
    const __m256i u = t(x);
    x = y;
    y = z;
    z = w;
    w = _mm256_xor_si256(s(w), u);
    return w;
  }
  [[gnu::target("avx2")]] void next2(__m256i& first, __m256i& second) {
    const __m256i u0 = t(x), u1 = t(y);
    first = _mm256_xor_si256(s(w), u0);
    second = _mm256_xor_si256(w, _mm256_xor_si256(s(u0), u1));
    x = z;
    y = w;
    z = first;
    w = second;
  }
  [[gnu::target("avx2")]] void save(State& s) const {
    store8(s[0], x);
    store8(s[1], y);
    store8(s[2], z);
    store8(s[3], w);
  }
};

[[gnu::target("avx2")]] void uniform_fill_wide(State& s, std::uint32_t* out, std::size_t n) {
  WideStreams g(s);
  const std::size_t end = n - n % 16;
  std::size_t k = 0;
  for (; k < end; k += 16) {
    __m256i a, b;
    g.next2(a, b);
    store8(out + k, a);
    store8(out + k + 8, b);
  }
  if (k < n) {
    std::uint32_t last[16];
    for (std::size_t at = 0; at < n - k; at += 8) store8(last + at, g.next());
    std::copy(last, last + (n - k), out + k);
  }
  g.save(s);
}

[[gnu::target("avx2")]] std::uint64_t uniform_scan_wide(State& s, const std::uint32_t* p,
                                                        std::size_t n) {
  WideStreams g(s);
  const std::size_t end = n - n % 16;
  std::uint64_t count = 0;
  std::size_t k = 0;
  while (k < end) {
    const std::size_t stop = std::min(end, k + kChunkWords);
    const std::size_t from = k;
    __m256i eq = _mm256_setzero_si256();
    for (; k < stop; k += 16) {
      __m256i a, b;
      g.next2(a, b);
      eq = _mm256_sub_epi32(eq, _mm256_cmpeq_epi32(load8(p + k), a));
      eq = _mm256_sub_epi32(eq, _mm256_cmpeq_epi32(load8(p + k + 8), b));
    }
    count += differing(eq, k - from);
  }
  if (k < n) {
    std::uint32_t last[16];
    for (std::size_t at = 0; at < n - k; at += 8) store8(last + at, g.next());
    for (std::size_t l = 0; k < n; ++k, ++l) count += p[k] != last[l];
  }
  g.save(s);
  return count;
}

}  // namespace

void UniformWords::fill(std::uint32_t* out, std::size_t n) {
  if (wide_vectors()) {
    uniform_fill_wide(s_, out, n);
    return;
  }
  Streams a = streams(s_, 0), b = streams(s_, 4);
  const std::size_t end = n - n % 16;
  std::size_t k = 0;
  for (; k < end; k += 16) {
    V8 a1, a2, b1, b2;
    a.next2(a1, a2);
    b.next2(b1, b2);
    store(out + k, a1);
    store(out + k + 4, b1);
    store(out + k + 8, a2);
    store(out + k + 12, b2);
  }
  if (k < n) {
    std::uint32_t last[16];
    for (std::size_t at = 0; at < n - k; at += 8) {
      store(last + at, a.next());
      store(last + at + 4, b.next());
    }
    std::copy(last, last + (n - k), out + k);
  }
  save(s_, a, b);
}

std::uint64_t UniformWords::count_differing(const std::uint32_t* p, std::size_t n) {
  if (wide_vectors()) return uniform_scan_wide(s_, p, n);
  Streams a = streams(s_, 0), b = streams(s_, 4);
  const std::size_t end = n - n % 16;
  std::uint64_t count = 0;
  std::size_t k = 0;
  while (k < end) {
    const std::size_t stop = std::min(end, k + kChunkWords);
    M8 acc{};
    for (; k < stop; k += 16) {
      V8 a1, a2, b1, b2;
      a.next2(a1, a2);
      b.next2(b1, b2);
      acc -= (load(p + k) != a1);
      acc -= (load(p + k + 4) != b1);
      acc -= (load(p + k + 8) != a2);
      acc -= (load(p + k + 12) != b2);
    }
    count += lane_sum(acc);
  }
  if (k < n) {
    std::uint32_t last[16];
    for (std::size_t at = 0; at < n - k; at += 8) {
      store(last + at, a.next());
      store(last + at + 4, b.next());
    }
    for (std::size_t l = 0; k < n; ++k, ++l) count += p[k] != last[l];
  }
  save(s_, a, b);
  return count;
}

MadeScan UniformWords::scan(const std::uint32_t* p, std::size_t n) {
  const UniformWords before = *this;
  MadeScan out;
  Scan& s = out.scan;
  s.count = count_differing(p, n);
  s.first = n;
  if (!s.count) return out;
  // Rare: make the words again from where the streams were to find the first bad one.
  UniformWords again = before;
  std::uint32_t piece[8];
  for (std::size_t i = 0; i < n; i += 8) {
    const std::size_t m = std::min<std::size_t>(8, n - i);
    again.fill(piece, 8);
    const auto at = first_where(m, [&](std::size_t l) { return p[i + l] != piece[l]; });
    if (at < m) {
      s.first = i + at;
      out.first_expected = piece[at];
      break;
    }
  }
  return out;
}

}  // namespace orvo::engines::kernels
