#include "engines/normal_rng.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
// GCC 12's AVX-512 intrinsics start from self-initialised "undefined" vectors that its own
// maybe-uninitialized check then flags inside the header.
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
#define ORVO_HAVE_AVX2_PATH 1
#endif

namespace orvo::engines {
namespace {

// Ziggurat of 256 layers of equal area kV under exp(-x²/2); kR is where the tail begins.
constexpr int kLayers = 256;
constexpr double kR = 3.6541528853610088;
constexpr double kV = 0.004928673233974658;

// Straight lines that bound f over one layer's wedge (from x[i + 1] to x[i]): y = at + slope·x.
// Between them lies a thin band, and only a point that falls inside it needs exp() to tell.
struct Squeeze {
  double below_at = 0, below_slope = 0;  // never above f over the wedge
  double above_at = 0, above_slope = 0;  // never below it
  bool usable = false;                   // false where f turns from concave to convex (x = 1)
};

struct Tables {
  double x[kLayers + 1];  // right edges: x[0] = kV / f(kR) (the base strip), x[1] = kR, x[256] = 0
  double f[kLayers + 1];  // f(x[i])
  Squeeze squeeze[kLayers];
};

// Wider than the rounding of the lines and of exp() taken together by several orders, so a point
// the lines settle is settled the same way as by exp() itself.
constexpr double kSqueezeMargin = 1e-12;

Tables build() {
  Tables t{};
  const auto f = [](double x) { return std::exp(-0.5 * x * x); };
  t.x[0] = kV / f(kR);
  t.x[1] = kR;
  for (int i = 1; i < kLayers - 1; ++i) {
    t.x[i + 1] = std::sqrt(-2.0 * std::log(kV / t.x[i] + f(t.x[i])));
  }
  t.x[kLayers] = 0.0;
  for (int i = 0; i <= kLayers; ++i) t.f[i] = f(t.x[i]);
  // Over a convex stretch of f the chord lies above it and a tangent below; over a concave one the
  // other way round. The tangent is taken at the middle of the wedge.
  for (int i = 1; i < kLayers; ++i) {
    const double lo = t.x[i + 1], hi = t.x[i];
    const bool convex = lo >= 1.0, concave = hi <= 1.0;
    if (!convex && !concave) continue;
    const double chord_slope = (t.f[i] - t.f[i + 1]) / (hi - lo);
    const double chord_at = t.f[i + 1] - chord_slope * lo;
    const double m = 0.5 * (lo + hi);
    const double tangent_slope = -m * f(m);
    const double tangent_at = f(m) - tangent_slope * m;
    Squeeze& q = t.squeeze[i];
    q.usable = true;
    q.below_at = convex ? tangent_at : chord_at;
    q.below_slope = convex ? tangent_slope : chord_slope;
    q.above_at = convex ? chord_at : tangent_at;
    q.above_slope = convex ? chord_slope : tangent_slope;
  }
  return t;
}

const Tables& tables() {
  static const Tables t = build();
  return t;
}

inline std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

inline std::uint64_t xoshiro(std::uint64_t& s0, std::uint64_t& s1, std::uint64_t& s2,
                             std::uint64_t& s3) {
  const std::uint64_t result = rotl(s0 + s3, 23) + s0;
  const std::uint64_t t = s1 << 17;
  s2 ^= s0;
  s3 ^= s1;
  s1 ^= s2;
  s0 ^= s3;
  s2 ^= t;
  s3 = rotl(s3, 45);
  return result;
}

// A uniform in [0, 1) from the top 52 bits, built in the exponent-one range and shifted down, as
// the vector path does it (AVX2 has no 64-bit integer to double conversion).
inline double unit(std::uint64_t bits) {
  return std::bit_cast<double>((bits >> 12) | 0x3FF0000000000000ull) - 1.0;
}

// Bit 8 of the draw gives the sign, without a branch that would miss half the time.
inline double with_sign(double x, std::uint64_t u) {
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) ^ ((u & 0x100) << 55));
}

// Whether (x, y) in the wedge of layer i lies under the curve, the same as y < exp(-x²/2).
inline bool below_curve(const Tables& t, unsigned i, double x, double y) {
  const Squeeze& q = t.squeeze[i];
  if (q.usable) {
    if (y < q.below_at + q.below_slope * x - kSqueezeMargin) return true;
    if (y > q.above_at + q.above_slope * x + kSqueezeMargin) return false;
  }
  return y < std::exp(-0.5 * x * x);
}

// The rare rest of a draw u that fell outside its layer's safe rectangle: the tail or a wedge
// test, and fresh draws from the spare stream until one is accepted.
[[gnu::noinline]] double slow_path(std::uint64_t (&sp)[4], const Tables& t, std::uint64_t u) {
  auto next = [&] { return xoshiro(sp[0], sp[1], sp[2], sp[3]); };
  for (;;) {
    const unsigned i = static_cast<unsigned>(u & 0xFF);
    const double x = unit(u) * t.x[i];
    if (x < t.x[i + 1]) return with_sign(x, u);
    if (i == 0) {
      // The tail beyond kR (Marsaglia's method).
      double a, b;
      do {
        a = -std::log(1.0 - unit(next())) / kR;
        b = -std::log(1.0 - unit(next()));
      } while (b + b < a * a);
      return with_sign(kR + a, u);
    }
    const double y = t.f[i] + unit(next()) * (t.f[i + 1] - t.f[i]);
    if (below_curve(t, i, x, y)) return with_sign(x, u);
    u = next();
  }
}

// Four values, one per stream, into out[0..3].
void chunks_portable(NormalGenerator::State& st, const Tables& t, double* out, std::size_t n) {
  auto& s = st.s;
  for (std::size_t c = 0; c < n; ++c, out += 4) {
    for (int l = 0; l < 4; ++l) {
      const std::uint64_t u = xoshiro(s[0][l], s[1][l], s[2][l], s[3][l]);
      const unsigned i = static_cast<unsigned>(u & 0xFF);
      const double x = unit(u) * t.x[i];
      out[l] = x < t.x[i + 1] ? with_sign(x, u) : slow_path(st.spare, t, u);
    }
  }
}

#ifdef ORVO_HAVE_AVX2_PATH
// A chunk with a lane that fell outside its layer's rectangle, kept for after its batch.
struct Miss {
  alignas(32) std::uint64_t u[4];
  std::size_t chunk;
  int inside;  // bit l set: lane l was settled by the fast path
};

// Chunks per batch: the misses of one batch (a few per hundred chunks) are settled after it, so
// the fast loop has no branch that mispredicts on every miss. In the order they were drawn, so
// the spare stream gives the same values as drawing one by one.
constexpr std::size_t kBatch = 256;

// The lanes a batch's fast pass left open, in the order they were drawn.
void settle_misses(NormalGenerator::State& st, const Tables& t, double* base, const Miss* misses,
                   std::size_t missed) {
  for (std::size_t m = 0; m < missed; ++m) {
    const Miss& miss = misses[m];
    for (int l = 0; l < 4; ++l) {
      if (!((miss.inside >> l) & 1)) base[4 * miss.chunk + l] = slow_path(st.spare, t, miss.u[l]);
    }
  }
}

// The same values as chunks_portable, four lanes at once.
[[gnu::target("avx2")]] void chunks_avx2(NormalGenerator::State& st, const Tables& t, double* out,
                                         std::size_t n) {
  __m256i s0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(st.s[0]));
  __m256i s1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(st.s[1]));
  __m256i s2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(st.s[2]));
  __m256i s3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(st.s[3]));
  const __m256i low_byte = _mm256_set1_epi64x(0xFF);
  const __m256i one_bits = _mm256_set1_epi64x(0x3FF0000000000000ll);
  const __m256i sign_bit = _mm256_set1_epi64x(static_cast<long long>(0x8000000000000000ull));
  const __m256d one = _mm256_set1_pd(1.0);
  // One slot more than a batch: every chunk writes the next slot and keeps it only on a miss.
  Miss misses[kBatch + 1];
  for (std::size_t done = 0; done < n;) {
    const std::size_t batch = std::min(kBatch, n - done);
    double* const base = out + 4 * done;
    std::size_t missed = 0;
    for (std::size_t c = 0; c < batch; ++c) {
      const __m256i sum = _mm256_add_epi64(s0, s3);
      const __m256i u = _mm256_add_epi64(
          _mm256_or_si256(_mm256_slli_epi64(sum, 23), _mm256_srli_epi64(sum, 41)), s0);
      const __m256i t17 = _mm256_slli_epi64(s1, 17);
      s2 = _mm256_xor_si256(s2, s0);
      s3 = _mm256_xor_si256(s3, s1);
      s1 = _mm256_xor_si256(s1, s2);
      s0 = _mm256_xor_si256(s0, s3);
      s2 = _mm256_xor_si256(s2, t17);
      s3 = _mm256_or_si256(_mm256_slli_epi64(s3, 45), _mm256_srli_epi64(s3, 19));

      // Each lane's layer edges as one 16-byte pair: four plain loads beat two gathers here.
      alignas(32) std::uint64_t lanes[4];
      _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), _mm256_and_si256(u, low_byte));
      const __m256d p01 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(t.x + lanes[0])),
                                               _mm_loadu_pd(t.x + lanes[2]), 1);
      const __m256d p23 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(t.x + lanes[1])),
                                               _mm_loadu_pd(t.x + lanes[3]), 1);
      const __m256d edge = _mm256_unpacklo_pd(p01, p23);       // x[i] of lanes 0, 1, 2, 3
      const __m256d next_edge = _mm256_unpackhi_pd(p01, p23);  // x[i + 1] of lanes 0, 1, 2, 3
      const __m256d uni = _mm256_sub_pd(
          _mm256_castsi256_pd(_mm256_or_si256(_mm256_srli_epi64(u, 12), one_bits)), one);
      const __m256d x = _mm256_mul_pd(uni, edge);
      const __m256i sign = _mm256_and_si256(_mm256_slli_epi64(u, 55), sign_bit);
      _mm256_storeu_pd(base + 4 * c, _mm256_xor_pd(x, _mm256_castsi256_pd(sign)));
      const int inside = _mm256_movemask_pd(_mm256_cmp_pd(x, next_edge, _CMP_LT_OQ));
      Miss& slot = misses[missed];
      _mm256_store_si256(reinterpret_cast<__m256i*>(slot.u), u);
      slot.chunk = c;
      slot.inside = inside;
      missed += inside != 0xF;
    }
    settle_misses(st, t, base, misses, missed);
    done += batch;
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(st.s[0]), s0);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(st.s[1]), s1);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(st.s[2]), s2);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(st.s[3]), s3);
}

// One step of the four streams: their four outputs, and the state moved on.
[[gnu::target("avx512f,avx512vl,avx512dq"), gnu::always_inline]] inline __m256i step_avx512(
    __m256i& s0, __m256i& s1, __m256i& s2, __m256i& s3) {
  const __m256i u = _mm256_add_epi64(_mm256_rol_epi64(_mm256_add_epi64(s0, s3), 23), s0);
  const __m256i t17 = _mm256_slli_epi64(s1, 17);
  s2 = _mm256_xor_si256(s2, s0);
  s3 = _mm256_xor_si256(s3, s1);
  s1 = _mm256_xor_si256(s1, s2);
  s0 = _mm256_xor_si256(s0, s3);
  s2 = _mm256_xor_si256(s2, t17);
  s3 = _mm256_rol_epi64(s3, 45);
  return u;
}

// The layer edges x[a], x[a + 1] in the low half and x[b], x[b + 1] in the high half.
[[gnu::target("avx512f,avx512vl,avx512dq"), gnu::always_inline]] inline __m256d edges(
    const double* x, std::uint64_t a, std::uint64_t b) {
  return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(x + a)), _mm_loadu_pd(x + b), 1);
}

// The same values as chunks_portable, two chunks at a time: the streams still step one chunk
// after the other, but both chunks share one pass of look-ups, scaling and tests, and the
// rotations are single instructions. Table look-ups stay plain loads: gathers are slower.
[[gnu::target("avx512f,avx512vl,avx512dq")]] void chunks_avx512(NormalGenerator::State& st,
                                                                const Tables& t, double* out,
                                                                std::size_t n) {
  __m256i s0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(st.s[0]));
  __m256i s1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(st.s[1]));
  __m256i s2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(st.s[2]));
  __m256i s3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(st.s[3]));
  const __m512i low_byte = _mm512_set1_epi64(0xFF);
  const __m512i one_bits = _mm512_set1_epi64(0x3FF0000000000000ll);
  const __m512i sign_bit = _mm512_set1_epi64(static_cast<long long>(0x8000000000000000ull));
  const __m512d one = _mm512_set1_pd(1.0);
  // Two slots more than a batch: every pair writes the next two and keeps them only on misses.
  Miss misses[kBatch + 2];
  for (std::size_t done = 0; done < n;) {
    const std::size_t batch = std::min(kBatch, n - done);
    double* const base = out + 4 * done;
    std::size_t missed = 0;
    for (std::size_t c = 0; c < batch; c += 2) {
      const bool pair = c + 1 < batch;  // an odd batch ends with a chunk on its own
      const __m256i u0 = step_avx512(s0, s1, s2, s3);
      const __m256i u1 = pair ? step_avx512(s0, s1, s2, s3) : u0;
      const __m512i u = _mm512_inserti64x4(_mm512_castsi256_si512(u0), u1, 1);
      alignas(64) std::uint64_t lanes[8];
      _mm512_storeu_si512(lanes, _mm512_and_si512(u, low_byte));
      const __m512d p01 = _mm512_insertf64x4(_mm512_castpd256_pd512(edges(t.x, lanes[0], lanes[2])),
                                             edges(t.x, lanes[4], lanes[6]), 1);
      const __m512d p23 = _mm512_insertf64x4(_mm512_castpd256_pd512(edges(t.x, lanes[1], lanes[3])),
                                             edges(t.x, lanes[5], lanes[7]), 1);
      const __m512d edge = _mm512_unpacklo_pd(p01, p23);       // x[i] of the eight lanes
      const __m512d next_edge = _mm512_unpackhi_pd(p01, p23);  // x[i + 1] of the eight lanes
      const __m512d uni = _mm512_sub_pd(
          _mm512_castsi512_pd(_mm512_or_si512(_mm512_srli_epi64(u, 12), one_bits)), one);
      const __m512d x = _mm512_mul_pd(uni, edge);
      const __m512i sign = _mm512_and_si512(_mm512_slli_epi64(u, 55), sign_bit);
      const __m512d value = _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(x), sign));
      if (pair) {
        _mm512_storeu_pd(base + 4 * c, value);
      } else {
        _mm256_storeu_pd(base + 4 * c, _mm512_castpd512_pd256(value));
      }
      const int inside = _mm512_cmp_pd_mask(x, next_edge, _CMP_LT_OQ);
      Miss& first = misses[missed];
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(first.u), u0);
      first.chunk = c;
      first.inside = inside & 0xF;
      missed += (inside & 0xF) != 0xF;
      Miss& second = misses[missed];
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(second.u), u1);
      second.chunk = c + 1;
      second.inside = inside >> 4;
      missed += pair && (inside >> 4) != 0xF;
    }
    settle_misses(st, t, base, misses, missed);
    done += batch;
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(st.s[0]), s0);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(st.s[1]), s1);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(st.s[2]), s2);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(st.s[3]), s3);
}
#endif

}  // namespace

namespace detail {

NormalGenerator::State seeded_state(std::uint64_t seed) {
  // splitmix64 spreads any seed, 0 included, over the twenty state words.
  auto mix = [&seed] {
    std::uint64_t z = (seed += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  };
  NormalGenerator::State st{};
  for (int l = 0; l < 4; ++l) {
    for (int w = 0; w < 4; ++w) st.s[w][l] = mix();
  }
  for (auto& w : st.spare) w = mix();
  return st;
}

bool normal_routine_available(NormalRoutine routine) {
  switch (routine) {
    case NormalRoutine::portable:
      return true;
#ifdef ORVO_HAVE_AVX2_PATH
    case NormalRoutine::avx2:
      return __builtin_cpu_supports("avx2");
    case NormalRoutine::avx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
             __builtin_cpu_supports("avx512dq");
#endif
    default:
      return false;
  }
}

void normal_chunks_with(NormalRoutine routine, NormalGenerator::State& st, double* out,
                        std::size_t chunks) {
  const Tables& t = tables();
  switch (routine) {
#ifdef ORVO_HAVE_AVX2_PATH
    case NormalRoutine::avx2:
      return chunks_avx2(st, t, out, chunks);
    case NormalRoutine::avx512:
      return chunks_avx512(st, t, out, chunks);
#endif
    default:
      return chunks_portable(st, t, out, chunks);
  }
}

double layer_edge(unsigned i) { return tables().x[i]; }

bool wedge_accepts(unsigned layer, double x, double y) {
  return below_curve(tables(), layer, x, y);
}

void normal_chunks(NormalGenerator::State& st, double* out, std::size_t chunks) {
  static const NormalRoutine fastest = [] {
    for (auto r : {NormalRoutine::avx512, NormalRoutine::avx2}) {
      if (normal_routine_available(r)) return r;
    }
    return NormalRoutine::portable;
  }();
  normal_chunks_with(fastest, st, out, chunks);
}

void normal_chunks_portable(NormalGenerator::State& st, double* out, std::size_t chunks) {
  chunks_portable(st, tables(), out, chunks);
}

}  // namespace detail

NormalGenerator::NormalGenerator(std::uint64_t seed) : st_(detail::seeded_state(seed)) {}

void NormalGenerator::refill() {
  detail::normal_chunks(st_, buf_, 1);
  used_ = 0;
}

double NormalGenerator::operator()() {
  if (used_ == 4) refill();
  return buf_[used_++];
}

void NormalGenerator::fill(std::span<double> out) {
  double* p = out.data();
  std::size_t left = out.size();
  while (left > 0 && used_ < 4) {
    *p++ = buf_[used_++];
    --left;
  }
  const std::size_t whole = left / 4;
  detail::normal_chunks(st_, p, whole);
  p += whole * 4;
  left -= whole * 4;
  while (left-- > 0) *p++ = (*this)();
}

}  // namespace orvo::engines
