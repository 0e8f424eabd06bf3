#include "engines/normal_rng.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace orvo::engines {
namespace {

double normal_cdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

TEST(NormalGenerator, TheSameSeedGivesTheSameSequenceAndOthersDiffer) {
  NormalGenerator a(0xC0FFEE), b(0xC0FFEE), c(0x9EF78657), zero(0);
  std::vector<double> filled(1000);
  NormalGenerator(0xC0FFEE).fill(filled);
  int differ = 0;
  for (int i = 0; i < 1000; ++i) {
    const double x = a();
    EXPECT_EQ(x, b());
    EXPECT_EQ(x, filled[i]);
    if (x != c()) ++differ;
    EXPECT_TRUE(std::isfinite(zero()));
  }
  EXPECT_EQ(differ, 1000);
}

TEST(NormalGenerator, TheVectorRoutineGivesThePortableRoutinesValues) {
  constexpr std::size_t chunks = 50000;  // enough to pass through the tail and the wedges
  auto fast = detail::seeded_state(99), portable = fast;
  std::vector<double> a(4 * chunks), b(4 * chunks);
  detail::normal_chunks(fast, a.data(), chunks);
  detail::normal_chunks_portable(portable, b.data(), chunks);
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::memcmp(&fast, &portable, sizeof fast), 0);
}

TEST(NormalGenerator, EveryRoutineThisProcessorHasGivesThePortableValues) {
  // An odd count leaves a last chunk without a partner in the routines that pair chunks.
  constexpr std::size_t chunks = 50001;
  std::vector<double> want(4 * chunks);
  auto portable = detail::seeded_state(7);
  detail::normal_chunks_portable(portable, want.data(), chunks);
  for (auto routine : {detail::NormalRoutine::avx2, detail::NormalRoutine::avx512}) {
    if (!detail::normal_routine_available(routine)) continue;
    SCOPED_TRACE(static_cast<int>(routine));
    auto st = detail::seeded_state(7);
    std::vector<double> got(4 * chunks);
    // Uneven calls as fill() makes them: batches and pairs broken at different places.
    std::size_t done = 0;
    for (std::size_t step : {1u, 3u, 255u, 257u, 512u}) {
      detail::normal_chunks_with(routine, st, got.data() + 4 * done, step);
      done += step;
    }
    detail::normal_chunks_with(routine, st, got.data() + 4 * done, chunks - done);
    EXPECT_EQ(got, want);
    EXPECT_EQ(std::memcmp(&st, &portable, sizeof st), 0);
  }
}

TEST(NormalGenerator, DrawsFromTheStandardNormal) {
  constexpr int n = 1'000'000;
  std::vector<double> xs(n);
  NormalGenerator(12345).fill(xs);
  double sum = 0, sq = 0;
  int beyond_tail = 0, negative = 0;
  for (double x : xs) {
    sum += x;
    sq += x * x;
    if (std::fabs(x) > 3.6541528853610088) ++beyond_tail;
    if (x < 0) ++negative;
  }
  const double mean = sum / n, var = sq / n - mean * mean;
  EXPECT_NEAR(mean, 0.0, 0.005);
  EXPECT_NEAR(var, 1.0, 0.01);
  EXPECT_NEAR(negative, n / 2, 5 * std::sqrt(n / 4.0));
  // The tail has its own sampler: its share must match the normal's (about 258 per million).
  const double tail_expected = 2 * (1 - normal_cdf(3.6541528853610088)) * n;
  EXPECT_NEAR(beyond_tail, tail_expected, 5 * std::sqrt(tail_expected));
  // Kolmogorov-Smirnov against the normal CDF; 1.95/sqrt(n) is the 0.1 % critical value.
  std::sort(xs.begin(), xs.end());
  double d = 0;
  for (int i = 0; i < n; ++i) {
    const double f = normal_cdf(xs[i]);
    d = std::max({d, f - static_cast<double>(i) / n, static_cast<double>(i + 1) / n - f});
  }
  EXPECT_LT(d, 1.95 / std::sqrt(static_cast<double>(n)));
}

TEST(NormalGenerator, TheWedgeTestAgreesWithTheCurveEverywhere) {
  // A grid over every wedge, and points a few ulps either side of the curve, where the lines that
  // spare exp() are closest to deciding wrongly.
  constexpr int kSteps = 48;
  for (unsigned i = 1; i < 256; ++i) {
    const double lo = detail::layer_edge(i + 1), hi = detail::layer_edge(i);
    const double y_lo = std::exp(-0.5 * hi * hi), y_hi = std::exp(-0.5 * lo * lo);
    for (int a = 0; a < kSteps; ++a) {
      const double x = lo + (hi - lo) * a / kSteps;
      const double curve = std::exp(-0.5 * x * x);
      std::vector<double> ys = {curve, std::nextafter(curve, 0.0), std::nextafter(curve, 2.0),
                                std::nextafter(std::nextafter(curve, 2.0), 2.0)};
      for (int b = 0; b <= kSteps; ++b) ys.push_back(y_lo + (y_hi - y_lo) * b / kSteps);
      for (double y : ys) {
        ASSERT_EQ(detail::wedge_accepts(i, x, y), y < curve)
            << "layer " << i << " x " << x << " y " << y;
      }
    }
  }
}

TEST(NormalGenerator, ASeedKeepsItsSequence) {
  // Pinned: a faster routine must still draw exactly these values.
  std::vector<double> xs(1 << 20);
  NormalGenerator(0xC0FFEE).fill(xs);
  std::uint64_t h = 0;
  for (double x : xs) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    h = h * 31 + bits;
  }
  EXPECT_EQ(h, 0x21269dd62aa570a0u);
}

}  // namespace
}  // namespace orvo::engines
