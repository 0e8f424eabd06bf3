#include "runtime/ui/lanczos.h"

#include <algorithm>
#include <cmath>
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
// the source samples it reads. Shrinking widens the filter by the scale so every source sample
// counts.
struct Taps {
  std::vector<int> first;
  std::vector<std::vector<double>> weights;
};

Taps taps(int in, int out) {
  Taps t;
  t.first.resize(out);
  t.weights.resize(out);
  const double scale = static_cast<double>(in) / out;
  const double support = kLobes * std::max(1.0, scale);
  const double stretch = std::max(1.0, scale);
  for (int i = 0; i < out; ++i) {
    const double centre = (i + 0.5) * scale;
    const int lo = std::max(0, static_cast<int>(std::floor(centre - support)));
    const int hi = std::min(in - 1, static_cast<int>(std::ceil(centre + support)));
    std::vector<double> w;
    double sum = 0;
    for (int j = lo; j <= hi; ++j) {
      const double v = lanczos((j + 0.5 - centre) / stretch);
      w.push_back(v);
      sum += v;
    }
    if (sum != 0) {
      for (double& v : w) v /= sum;
    }
    t.first[i] = lo;
    t.weights[i] = std::move(w);
  }
  return t;
}

unsigned char clamp_byte(double v) {
  return static_cast<unsigned char>(std::clamp(std::lround(v), 0L, 255L));
}

}  // namespace

QImage lanczos_resize(const QImage& source, int width, int height) {
  if (source.isNull()) return {};
  width = std::max(1, width);
  height = std::max(1, height);
  // Filtered premultiplied, so transparent pixels lend no colour to their neighbours.
  const QImage in = source.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
  const int iw = in.width();
  const int ih = in.height();
  const Taps across = taps(iw, width);
  const Taps down = taps(ih, height);

  std::vector<double> rows(static_cast<std::size_t>(ih) * width * 4);
  for (int y = 0; y < ih; ++y) {
    const uchar* line = in.constScanLine(y);
    for (int x = 0; x < width; ++x) {
      double acc[4] = {0, 0, 0, 0};
      const auto& w = across.weights[x];
      for (std::size_t k = 0; k < w.size(); ++k) {
        const uchar* px = line + 4 * (across.first[x] + static_cast<int>(k));
        for (int c = 0; c < 4; ++c) acc[c] += w[k] * px[c];
      }
      double* dst = &rows[(static_cast<std::size_t>(y) * width + x) * 4];
      std::copy(acc, acc + 4, dst);
    }
  }
  QImage out(width, height, QImage::Format_RGBA8888_Premultiplied);
  for (int y = 0; y < height; ++y) {
    uchar* line = out.scanLine(y);
    const auto& w = down.weights[y];
    for (int x = 0; x < width; ++x) {
      double acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < w.size(); ++k) {
        const double* src =
            &rows[(static_cast<std::size_t>(down.first[y] + static_cast<int>(k)) * width + x) * 4];
        for (int c = 0; c < 4; ++c) acc[c] += w[k] * src[c];
      }
      const unsigned char a = clamp_byte(acc[3]);
      for (int c = 0; c < 3; ++c) line[4 * x + c] = std::min(a, clamp_byte(acc[c]));
      line[4 * x + 3] = a;
    }
  }
  return out.convertToFormat(QImage::Format_RGBA8888);
}

}  // namespace orvo::runtime::ui
