#include "diskevents/mt19937.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace orvo::diskevents {
namespace {
constexpr std::size_t N = 624, M = 397;
constexpr std::uint32_t kMatrixA = 0x9908b0dfu, kUpper = 0x80000000u, kLower = 0x7fffffffu;

std::uint32_t mix(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t y = (a & kUpper) | (b & kLower);
  return (y >> 1) ^ ((0u - (y & 1u)) & kMatrixA);
}
std::uint32_t temper(std::uint32_t y) {
  y ^= (y >> 11);
  y ^= (y << 7) & 0x9d2c5680u;
  y ^= (y << 15) & 0xefc60000u;
  return y ^ (y >> 18);
}

// Four 32-bit lanes; GCC lowers them to SSE2, which every x86-64 processor has.
using V4 = std::uint32_t __attribute__((vector_size(16)));
V4 load4(const std::uint32_t* p) {
  V4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
V4 mix4(V4 a, V4 b) {
  const V4 y = (a & kUpper) | (b & kLower);
  return (y >> 1) ^ ((V4{} - (y & 1u)) & kMatrixA);
}
V4 temper4(V4 y) {
  y ^= (y >> 11);
  y ^= (y << 7) & 0x9d2c5680u;
  y ^= (y << 15) & 0xefc60000u;
  return y ^ (y >> 18);
}
static_assert(std::endian::native == std::endian::little,
              "outputs are stored as they lie in memory");

}  // namespace

void Mt19937::init_genrand(std::uint32_t s) {
  mt_[0] = s;
  for (mti_ = 1; mti_ < N; ++mti_) {
    mt_[mti_] =
        1812433253u * (mt_[mti_ - 1] ^ (mt_[mti_ - 1] >> 30)) + static_cast<std::uint32_t>(mti_);
  }
}

Mt19937::Mt19937(const std::uint32_t* key, std::size_t key_len) {
  init_genrand(19650218u);
  std::size_t i = 1, j = 0;
  for (std::size_t k = std::max(N, key_len); k; --k) {
    mt_[i] = (mt_[i] ^ ((mt_[i - 1] ^ (mt_[i - 1] >> 30)) * 1664525u)) + key[j] +
             static_cast<std::uint32_t>(j);
    ++i;
    ++j;
    if (i >= N) {
      mt_[0] = mt_[N - 1];
      i = 1;
    }
    if (j >= key_len) j = 0;
  }
  for (std::size_t k = N - 1; k; --k) {
    mt_[i] = (mt_[i] ^ ((mt_[i - 1] ^ (mt_[i - 1] >> 30)) * 1566083941u)) -
             static_cast<std::uint32_t>(i);
    ++i;
    if (i >= N) {
      mt_[0] = mt_[N - 1];
      i = 1;
    }
  }
  mt_[0] = 0x80000000u;
  mti_ = N;
}

void Mt19937::generate() {
  // Each new word reads old words kk + 1 and kk + M, or new words at least N - M behind, so four
  // neighbours can be made at once.
  std::size_t kk = 0;
  auto step4 = [&](std::size_t far) {
    const V4 v = load4(&mt_[far]) ^ mix4(load4(&mt_[kk]), load4(&mt_[kk + 1]));
    std::memcpy(&mt_[kk], &v, sizeof v);
  };
  for (; kk + 4 <= N - M; kk += 4) step4(kk + M);
  for (; kk < N - M; ++kk) mt_[kk] = mt_[kk + M] ^ mix(mt_[kk], mt_[kk + 1]);
  for (; kk + 4 <= N - 1; kk += 4) step4(kk + M - N);
  for (; kk < N - 1; ++kk) mt_[kk] = mt_[kk + M - N] ^ mix(mt_[kk], mt_[kk + 1]);
  mt_[N - 1] = mt_[M - 1] ^ mix(mt_[N - 1], mt_[0]);
  mti_ = 0;
}

std::uint32_t Mt19937::next() {
  if (mti_ >= N) generate();
  return temper(mt_[mti_++]);
}

void Mt19937::fill(std::uint8_t* out, std::size_t n) {
  while (n >= 4) {
    if (mti_ >= N) generate();
    const std::size_t k = std::min(N - mti_, n / 4);
    const std::uint32_t* src = mt_.data() + mti_;
    std::size_t i = 0;
    for (; i + 4 <= k; i += 4) {
      const V4 y = temper4(load4(src + i));
      std::memcpy(out + 4 * i, &y, sizeof y);
    }
    for (; i < k; ++i) {
      const std::uint32_t y = temper(src[i]);
      std::memcpy(out + 4 * i, &y, sizeof y);
    }
    mti_ += k;
    out += 4 * k;
    n -= 4 * k;
  }
}

}  // namespace orvo::diskevents
