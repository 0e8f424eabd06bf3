#include "diskevents/mt19937.h"

#include <algorithm>

namespace orvo::diskevents {
namespace {
constexpr std::size_t N = 624, M = 397;
constexpr std::uint32_t kMatrixA = 0x9908b0dfu, kUpper = 0x80000000u, kLower = 0x7fffffffu;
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
  std::size_t kk = 0;
  auto mix = [&](std::uint32_t a, std::uint32_t b) {
    const std::uint32_t y = (a & kUpper) | (b & kLower);
    return (y >> 1) ^ ((y & 1u) ? kMatrixA : 0u);
  };
  for (; kk < N - M; ++kk) mt_[kk] = mt_[kk + M] ^ mix(mt_[kk], mt_[kk + 1]);
  for (; kk < N - 1; ++kk) mt_[kk] = mt_[kk + M - N] ^ mix(mt_[kk], mt_[kk + 1]);
  mt_[N - 1] = mt_[M - 1] ^ mix(mt_[N - 1], mt_[0]);
  mti_ = 0;
}

std::uint32_t Mt19937::next() {
  if (mti_ >= N) generate();
  std::uint32_t y = mt_[mti_++];
  y ^= (y >> 11);
  y ^= (y << 7) & 0x9d2c5680u;
  y ^= (y << 15) & 0xefc60000u;
  y ^= (y >> 18);
  return y;
}

}  // namespace orvo::diskevents
