// Pictures of a top-level window for the result message. Windows scales the coordinates a
// process sees by the display's DPI unless the process says it is DPI-aware, so the capture works
// in physical pixels: it copies the window's screen area, else asks the window to draw itself.
// The decisions (the display metrics from the system's readings, which sizes to try, the shrink)
// are pure functions of their readings; the calls themselves are the Windows side. Linux has no
// such capture: it answers "none" at once and the window layer draws the widget itself.
// UI thread (the capture reads the window's screen area and changes the thread's DPI awareness
// only inside its own scope).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvo::platform {

using NativeWindow = std::uintptr_t;  // a window handle; 0 for none

// The readings the display metrics are made of, as the system gave them (0 or absent when a call
// failed or does not exist).
struct DisplayReadings {
  int system_cx = 0, system_cy = 0;              // the screen metrics
  int horzres = 0, vertres = 0;                  // the screen context's size
  int desktop_horzres = 0, desktop_vertres = 0;  // the desktop's real pixel size
  int logpixelsx = 0;                            // the screen context's DPI
  std::optional<int> window_dpi{};   // the window's own DPI, with a handle where the call exists
  bool monitor_dpi_asked = false;    // the monitor DPI call exists and was made
  std::optional<int> monitor_dpi{};  // its horizontal value when it succeeded
};

struct DisplayMetrics {
  int logical_w = 0, logical_h = 0;  // the screen size this process sees
  std::optional<int> physical_w{}, physical_h{};
  int dpi = 96;
  double scale = 1.0;  // logical to physical pixels

  bool operator==(const DisplayMetrics&) const = default;
};

// The real-size rule wins over the DPI: a process the system scales sees a logical screen smaller
// than the desktop's physical one, a DPI-aware process sees both the same (scale 1.0).
DisplayMetrics display_metrics_from(const DisplayReadings& r);

struct PixelRect {
  int left = 0, top = 0, width = 0, height = 0;
  bool operator==(const PixelRect&) const = default;
};

inline constexpr int kMinCaptureSide = 40;

// A window too small to be worth a picture has no bounds.
std::optional<PixelRect> capture_bounds(const PixelRect& r);
// A logical rectangle in physical pixels: multiplied by the scale, rounded, when that is above
// 1.02; unchanged otherwise.
PixelRect physical_rect(const PixelRect& r, double scale);
// The sizes the window is asked to draw itself at: its bounds, and when the display is scaled
// above 1.05 also its own rectangle times the scale when that differs and is big enough.
std::vector<PixelRect> self_draw_sizes(const PixelRect& bounds, double scale,
                                       const std::optional<PixelRect>& own_rect);

// width x height shrunk proportionally to fit a square of max_side; unchanged when it fits.
struct PixelSize {
  int width = 0, height = 0;
  bool operator==(const PixelSize&) const = default;
};
PixelSize fit_within(PixelSize size, int max_side);

// What names the window to the system: its top-level title, the window manager's frame and its
// own handle.
struct WindowRefs {
  std::string title{};
  NativeWindow frame = 0;
  NativeWindow own = 0;
};

struct RgbImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb{};  // rows top-down, three bytes a pixel
};

// The first of the candidates (the window with that exact title, the frame, the own handle's root
// and the own handle) that is a live window; 0 when none is, and always on Linux.
NativeWindow resolve_native_window(const WindowRefs& refs);
// The display metrics for a window, or for the screen at 0,0 without one.
DisplayMetrics read_display_metrics(NativeWindow window);
// The window's picture in physical pixels; none on any failure, and always on Linux.
std::optional<RgbImage> capture_native_window(NativeWindow window);

}  // namespace orvo::platform
