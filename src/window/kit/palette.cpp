/*
 * Looks up a tab's accent or glyph by exact key, and blends a hex colour toward white one channel
 * at a time.
 */
#include "window/kit/palette.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace orvo::window {

std::string_view accent_of(std::string_view key) {
  for (const auto& t : TAB_LOOKS) {
    if (t.key == key) return t.accent;
  }
  return BLACK;
}

std::string_view glyph_of(std::string_view key) {
  for (const auto& t : TAB_LOOKS) {
    if (t.key == key) return t.glyph;
  }
  return FALLBACK_GLYPH;
}

std::string tint(std::string_view colour, double factor) {
  while (!colour.empty() && colour.front() == '#') colour.remove_prefix(1);
  int channels[3] = {255, 255, 255};
  if (colour.size() >= 6) {
    for (int i = 0; i < 3; ++i) {
      const char* first = colour.data() + 2 * i;
      int value = 0;
      const auto [end, ec] = std::from_chars(first, first + 2, value, 16);
      // The end check rejects a half-valid pair such as "1g", which from_chars would read as 1.
      if (ec != std::errc{} || end != first + 2) return "#ffffff";
      channels[i] = value;
    }
  } else {
    return "#ffffff";
  }
  const double keep = std::clamp(factor, 0.0, 1.0);
  // Red 0x25 is 37; at factor 0.25 it becomes 37 + 218 x 0.75 = 200.5, cut to 200, or c8.
  for (int& c : channels) c = static_cast<int>(c + (255 - c) * (1.0 - keep));
  return fmt::format("#{:02x}{:02x}{:02x}", channels[0], channels[1], channels[2]);
}

}  // namespace orvo::window
