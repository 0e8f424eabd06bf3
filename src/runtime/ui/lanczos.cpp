#include "runtime/ui/lanczos.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvo::runtime::ui {
namespace {

constexpr double kLobes = 3.0;

double lanczos(double x) {
  if (x == 0.0) return 1.0;
  if (std::abs(x) >= kLobes) return 0.0;
  const double px = std::numbers::pi * x;
  return kLobes * std::sin(px) * std::sin(px / kLobes) / (px * px);
}

// For each output position along one axis, the first source index and the normalised weights of
// the source samples it reads, kept in one flat array so the passes walk memory in order.
// Shrinking widens the filter by the scale so every source sample counts.
struct Taps {
  std::vector<int> first;
  std::vector<int> count;
  std::vector<std::size_t> offset;
  std::vector<float> weights;
};

Taps taps(int in, int out) {
  Taps t;
  t.first.resize(out);
  t.count.resize(out);
  t.offset.resize(out);
  const double scale = static_cast<double>(in) / out;
  const double stretch = std::max(1.0, scale);
  const double support = kLobes * stretch;
  std::vector<double> w;
  for (int i = 0; i < out; ++i) {
    const double centre = (i + 0.5) * scale;
    const int lo = std::max(0, static_cast<int>(std::floor(centre - support)));
    const int hi = std::min(in - 1, static_cast<int>(std::ceil(centre + support)));
    w.clear();
    double sum = 0;
    for (int j = lo; j <= hi; ++j) {
      const double v = lanczos((j + 0.5 - centre) / stretch);
      w.push_back(v);
      sum += v;
    }
    t.first[i] = lo;
    t.count[i] = static_cast<int>(w.size());
    t.offset[i] = t.weights.size();
    for (const double v : w) t.weights.push_back(static_cast<float>(sum != 0 ? v / sum : v));
  }
  return t;
}

// One RGBA pixel as a 4-lane vector, so each tap is one multiply-add over the four channels
// whatever the compiler's vectorising mood.
using Pixel = float __attribute__((vector_size(16)));

Pixel load(const float* p) {
  Pixel v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

Pixel load(const unsigned char* p) {
#if defined(__SSE2__)
  // Widened with two unpacks: the compiler's own byte-to-float conversion goes lane by lane.
  std::int32_t word;
  std::memcpy(&word, p, sizeof word);
  const __m128i zero = _mm_setzero_si128();
  const __m128i ints = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero);
  return reinterpret_cast<Pixel>(_mm_cvtepi32_ps(ints));
#else
  return Pixel{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]),
               static_cast<float>(p[3])};
#endif
}

void store(float* p, Pixel v) { std::memcpy(p, &v, sizeof v); }

// Rows of premultiplied RGBA samples: the source's bytes or a float plane between the passes.
template <typename Sample>
struct Rows {
  const Sample* data = nullptr;
  std::size_t stride = 0;  // samples from one row to the next
  const Sample* row(int y) const { return data + static_cast<std::size_t>(y) * stride; }
};

struct Plane {
  int width = 0;
  int height = 0;
  std::vector<float> px;
  Plane(int w, int h) : width(w), height(h), px(static_cast<std::size_t>(w) * h * 4) {}
  float* row(int y) { return px.data() + static_cast<std::size_t>(y) * width * 4; }
  const float* row(int y) const { return px.data() + static_cast<std::size_t>(y) * width * 4; }
  Rows<float> rows() const { return {px.data(), static_cast<std::size_t>(width) * 4}; }
};

// Runs body(first, last) over [0, count) split in contiguous slices, one per hardware thread,
// for a picture large enough to repay starting them.
template <typename Body>
void for_slices(int count, std::size_t work, Body body) {
  constexpr std::size_t kWorthAThread = std::size_t{1} << 21;
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  const int n =
      static_cast<int>(std::min<std::size_t>({hw, std::max<std::size_t>(1, work / kWorthAThread),
                                              static_cast<std::size_t>(std::max(1, count))}));
  if (n <= 1) {
    body(0, count);
    return;
  }
  std::vector<std::jthread> threads;
  threads.reserve(static_cast<std::size_t>(n) - 1);
  for (int i = 1; i < n; ++i) {
    threads.emplace_back([&body, i, n, count] {
      body(static_cast<int>(static_cast<long long>(count) * i / n),
           static_cast<int>(static_cast<long long>(count) * (i + 1) / n));
    });
  }
  body(0, count / n);
}

template <typename Sample>
Plane resample_across(Rows<Sample> in, int rows, const Taps& t, int width) {
  Plane out(width, rows);
  for_slices(rows, static_cast<std::size_t>(rows) * t.weights.size(), [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const Sample* src = in.row(y);
      float* dst = out.row(y);
      for (int x = 0; x < width; ++x) {
        Pixel acc{};
        const float* w = &t.weights[t.offset[x]];
        const Sample* s = src + 4 * static_cast<std::size_t>(t.first[x]);
        for (int k = 0; k < t.count[x]; ++k, s += 4) acc += w[k] * load(s);
        store(dst + 4 * static_cast<std::size_t>(x), acc);
      }
    }
  });
  return out;
}

template <typename Sample>
Plane resample_down(Rows<Sample> in, int width, const Taps& t, int height) {
  Plane out(width, height);
  const std::size_t n = static_cast<std::size_t>(width) * 4;
  for_slices(height, n * t.weights.size(), [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      float* dst = out.row(y);
      const float* w = &t.weights[t.offset[y]];
      for (int k = 0; k < t.count[y]; ++k) {
        const Sample* src = in.row(t.first[y] + k);
        const float wk = w[k];
        for (std::size_t i = 0; i < n; i += 4) store(dst + i, load(dst + i) + wk * load(src + i));
      }
    }
  });
  return out;
}

unsigned char clamp_byte(float v) {
  return static_cast<unsigned char>(std::clamp(std::lround(v), 0L, 255L));
}

}  // namespace

QImage lanczos_resize(const QImage& source, int width, int height) {
  if (source.isNull()) return {};
  width = std::max(1, width);
  height = std::max(1, height);
  const QImage in = source.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
  const Taps across = taps(in.width(), width);
  const Taps down = taps(in.height(), height);

  // The filter is separable, so either pass may go first: the cheaper order is taken (a wide
  // photo shrunk to a square reads far fewer samples when its long side is reduced first).
  const double across_first = static_cast<double>(in.height()) * across.weights.size() +
                              static_cast<double>(width) * down.weights.size();
  const double down_first = static_cast<double>(in.width()) * down.weights.size() +
                            static_cast<double>(height) * across.weights.size();
  const Rows<uchar> src{in.constBits(), static_cast<std::size_t>(in.bytesPerLine())};
  const Plane done = across_first <= down_first
                         ? resample_down(resample_across(src, in.height(), across, width).rows(),
                                         width, down, height)
                         : resample_across(resample_down(src, in.width(), down, height).rows(),
                                           height, across, width);

  QImage out(width, height, QImage::Format_RGBA8888_Premultiplied);
  for (int y = 0; y < height; ++y) {
    uchar* line = out.scanLine(y);
    const float* px = done.row(y);
    for (int x = 0; x < width; ++x, px += 4) {
      const unsigned char a = clamp_byte(px[3]);
      for (int c = 0; c < 3; ++c) line[4 * x + c] = std::min(a, clamp_byte(px[c]));
      line[4 * x + 3] = a;
    }
  }
  return out.convertToFormat(QImage::Format_RGBA8888);
}

QImage lanczos_fit(const QImage& source, int width, int height) {
  if (source.isNull()) return {};
  const double scale = std::min({1.0, static_cast<double>(width) / source.width(),
                                 static_cast<double>(height) / source.height()});
  return lanczos_resize(source, std::max(1, static_cast<int>(source.width() * scale)),
                        std::max(1, static_cast<int>(source.height() * scale)));
}

}  // namespace orvo::runtime::ui
