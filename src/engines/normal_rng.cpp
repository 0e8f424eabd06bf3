#include "engines/normal_rng.h"

#include <cmath>

namespace orvo::engines {
namespace {

// Ziggurat of 256 layers of equal area kV under exp(-x²/2); kR is where the tail begins.
constexpr int kLayers = 256;
constexpr double kR = 3.6541528853610088;
constexpr double kV = 0.004928673233974658;

struct Tables {
  double x[kLayers + 1];  // right edges: x[0] = kV / f(kR) (the base strip), x[1] = kR, x[256] = 0
  double f[kLayers + 1];  // f(x[i])
};

Tables build() {
  Tables t{};
  const auto f = [](double x) { return std::exp(-0.5 * x * x); };
  t.x[0] = kV / f(kR);
  t.x[1] = kR;
  for (int i = 1; i < kLayers - 1; ++i)
    t.x[i + 1] = std::sqrt(-2.0 * std::log(kV / t.x[i] + f(t.x[i])));
  t.x[kLayers] = 0.0;
  for (int i = 0; i <= kLayers; ++i) t.f[i] = f(t.x[i]);
  return t;
}

const Tables& tables() {
  static const Tables t = build();
  return t;
}

inline std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

inline std::uint64_t step(std::uint64_t (&s)[4]) {
  const std::uint64_t result = rotl(s[0] + s[3], 23) + s[0];
  const std::uint64_t t = s[1] << 17;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = rotl(s[3], 45);
  return result;
}

inline double unit(std::uint64_t bits) { return static_cast<double>(bits >> 11) * 0x1.0p-53; }

inline double sample(std::uint64_t (&s)[4], const Tables& t) {
  for (;;) {
    const std::uint64_t u = step(s);
    const unsigned i = static_cast<unsigned>(u & 0xFF);
    const bool negative = (u >> 8) & 1;
    const double x = unit(u) * t.x[i];
    if (x < t.x[i + 1]) return negative ? -x : x;  // inside the layer's safe rectangle
    if (i == 0) {
      // The tail beyond kR (Marsaglia's method).
      double a, b;
      do {
        a = -std::log(unit(step(s)) + 0x1.0p-53) / kR;
        b = -std::log(unit(step(s)) + 0x1.0p-53);
      } while (b + b < a * a);
      return negative ? -(kR + a) : kR + a;
    }
    const double y = t.f[i] + unit(step(s)) * (t.f[i + 1] - t.f[i]);
    if (y < std::exp(-0.5 * x * x)) return negative ? -x : x;
  }
}

}  // namespace

NormalGenerator::NormalGenerator(std::uint64_t seed) {
  // splitmix64 spreads any seed, 0 included, over the whole state.
  for (auto& word : s_) {
    std::uint64_t z = (seed += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    word = z ^ (z >> 31);
  }
}

std::uint64_t NormalGenerator::next_bits() { return step(s_); }

double NormalGenerator::operator()() { return sample(s_, tables()); }

void NormalGenerator::fill(std::span<double> out) {
  const Tables& t = tables();
  for (double& v : out) v = sample(s_, t);
}

}  // namespace orvo::engines
