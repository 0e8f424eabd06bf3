#include "platform/screen_capture.h"

namespace orvo::platform {

// No window handles, DPI virtualisation or per-window capture here: the toolkit draws the window.
NativeWindow resolve_native_window(const WindowRefs& /*refs*/) { return 0; }

DisplayMetrics read_display_metrics(NativeWindow /*window*/) {
  return display_metrics_from(DisplayReadings{});
}

std::optional<RgbImage> capture_native_window(NativeWindow /*window*/) { return std::nullopt; }

}  // namespace orvo::platform
