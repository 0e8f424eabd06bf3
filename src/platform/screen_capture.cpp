/*
 * Works out scale, rectangles and picture sizes by arithmetic alone, with no system call and no
 * shared state. The scale that display_metrics_from settles on is what physical_rect and
 * self_draw_sizes expect, while capture_bounds is also the size check for the second self-draw
 * attempt.
 */
#include "platform/screen_capture.h"

#include <algorithm>
#include <cmath>

namespace orvo::platform {

namespace {

constexpr int kDefaultDpi = 96;
constexpr int kMinLogicalWidth = 200;
constexpr double kGrabScaleFloor = 1.02;
constexpr double kSelfDrawScaleFloor = 1.05;

int rounded(double x) { return static_cast<int>(std::lround(x)); }
int or_default_dpi(int dpi) { return dpi == 0 ? kDefaultDpi : dpi; }

}  // namespace

DisplayMetrics display_metrics_from(const DisplayReadings& r) {
  DisplayMetrics m;
  m.logical_w = r.horzres != 0 ? r.horzres : r.system_cx;
  m.logical_h = r.vertres != 0 ? r.vertres : r.system_cy;
  // Taken only as a pair, so physical width and height are both present or both absent.
  if (r.desktop_horzres > 0 && r.desktop_vertres > 0) {
    m.physical_w = r.desktop_horzres;
    m.physical_h = r.desktop_vertres;
  }
  if (r.window_dpi) {
    m.dpi = or_default_dpi(*r.window_dpi);
  } else if (r.monitor_dpi_asked) {
    // A monitor call that was made but failed gives 96; logpixelsx is not consulted then.
    m.dpi = r.monitor_dpi ? or_default_dpi(*r.monitor_dpi) : kDefaultDpi;
  } else {
    m.dpi = or_default_dpi(r.logpixelsx);
  }
  m.scale = m.dpi / static_cast<double>(kDefaultDpi);
  // Replaces the DPI chosen above: 2560 / 1707 gives scale 1.4997 and DPI 144. A narrower logical
  // screen, or a physical width below the logical one, leaves the DPI's scale standing.
  if (m.logical_w >= kMinLogicalWidth && m.physical_w && *m.physical_w >= m.logical_w) {
    m.scale = *m.physical_w / static_cast<double>(m.logical_w);
    m.dpi = rounded(kDefaultDpi * m.scale);
  }
  // Needs the final scale, so it comes last: 1280 at 1.25 becomes 1600.
  if (!m.physical_w && m.logical_w > 0) {
    m.physical_w = rounded(m.logical_w * m.scale);
    m.physical_h = rounded(m.logical_h * m.scale);
  }
  return m;
}

std::optional<PixelRect> capture_bounds(const PixelRect& r) {
  if (r.width < kMinCaptureSide || r.height < kMinCaptureSide) return std::nullopt;
  return r;
}

PixelRect physical_rect(const PixelRect& r, double scale) {
  if (scale <= kGrabScaleFloor) return r;
  return {rounded(r.left * scale), rounded(r.top * scale), rounded(r.width * scale),
          rounded(r.height * scale)};
}

std::vector<PixelRect> self_draw_sizes(const PixelRect& bounds, double scale,
                                       const std::optional<PixelRect>& own_rect) {
  std::vector<PixelRect> sizes = {bounds};
  if (scale > kSelfDrawScaleFloor && own_rect) {
    const PixelRect scaled{bounds.left, bounds.top, rounded(own_rect->width * scale),
                           rounded(own_rect->height * scale)};
    if ((scaled.width != bounds.width || scaled.height != bounds.height) &&
        capture_bounds(scaled)) {
      sizes.push_back(scaled);
    }
  }
  return sizes;
}

PixelSize fit_within(PixelSize size, int max_side) {
  const int longest = std::max(size.width, size.height);
  // Also keeps a zero longest side out of the division below.
  if (longest <= max_side || longest <= 0) return size;
  const double f = max_side / static_cast<double>(longest);
  // A thin side never rounds to nothing: 4000x1 fitted to 1600 gives 1600x1, not 1600x0.
  return {std::max(1, rounded(size.width * f)), std::max(1, rounded(size.height * f))};
}

}  // namespace orvo::platform
