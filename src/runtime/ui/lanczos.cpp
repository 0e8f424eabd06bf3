#include "runtime/ui/lanczos.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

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

// One plane of premultiplied RGBA samples as floats, row after row.
struct Plane {
  int width = 0;
  int height = 0;
  std::vector<float> px;
  float* row(int y) { return px.data() + static_cast<std::size_t>(y) * width * 4; }
  const float* row(int y) const { return px.data() + static_cast<std::size_t>(y) * width * 4; }
};

Plane plane_of(const QImage& in) {
  Plane p{in.width(), in.height(), {}};
  p.px.resize(static_cast<std::size_t>(p.width) * p.height * 4);
  for (int y = 0; y < p.height; ++y) {
    const uchar* line = in.constScanLine(y);
    std::copy(line, line + 4 * static_cast<std::size_t>(p.width), p.row(y));
  }
  return p;
}

Plane resample_across(const Plane& in, const Taps& t, int width) {
  Plane out{width, in.height, {}};
  out.px.resize(static_cast<std::size_t>(width) * in.height * 4);
  for (int y = 0; y < in.height; ++y) {
    const float* src = in.row(y);
    float* dst = out.row(y);
    for (int x = 0; x < width; ++x) {
      float acc[4] = {0, 0, 0, 0};
      const float* w = &t.weights[t.offset[x]];
      const float* s = src + 4 * static_cast<std::size_t>(t.first[x]);
      for (int k = 0; k < t.count[x]; ++k, s += 4) {
        for (int c = 0; c < 4; ++c) acc[c] += w[k] * s[c];
      }
      std::copy(acc, acc + 4, dst + 4 * static_cast<std::size_t>(x));
    }
  }
  return out;
}

Plane resample_down(const Plane& in, const Taps& t, int height) {
  Plane out{in.width, height, {}};
  out.px.assign(static_cast<std::size_t>(in.width) * height * 4, 0.0f);
  const std::size_t n = static_cast<std::size_t>(in.width) * 4;
  for (int y = 0; y < height; ++y) {
    float* dst = out.row(y);
    const float* w = &t.weights[t.offset[y]];
    for (int k = 0; k < t.count[y]; ++k) {
      const float* src = in.row(t.first[y] + k);
      const float wk = w[k];
      for (std::size_t i = 0; i < n; ++i) dst[i] += wk * src[i];
    }
  }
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
  const Plane src = plane_of(in);
  const Plane done = across_first <= down_first
                         ? resample_down(resample_across(src, across, width), down, height)
                         : resample_across(resample_down(src, down, height), across, width);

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
