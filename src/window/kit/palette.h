// The one light palette of every window, the accent colour and glyph of each tab, and the tint
// rule that lightens a colour toward white for card, chip, banner and selection backgrounds.
// Pure constants and arithmetic; any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace orvo::window {

inline constexpr std::string_view BG = "#F1F3F6";
inline constexpr std::string_view SURFACE = "#FFFFFF";
inline constexpr std::string_view BORDER = "#E3E7EC";
inline constexpr std::string_view TEXT = "#0F172A";
inline constexpr std::string_view MUTED = "#64748B";
inline constexpr std::string_view FAINT = "#94A3B8";
inline constexpr std::string_view SOFT = "#EEF1F5";
inline constexpr std::string_view BLACK = "#0F172A";
inline constexpr std::string_view BLUE = "#2563EB";
inline constexpr std::string_view GREEN = "#059669";
inline constexpr std::string_view RED = "#DC2626";
inline constexpr std::string_view YELLOW = "#D97706";
inline constexpr std::string_view PURPLE = "#7C3AED";

struct TabLook {
  std::string_view key;     // the TabKey
  std::string_view accent;  // its accent colour
  std::string_view glyph;   // one character
};

// In tab order.
inline constexpr std::array<TabLook, 8> TAB_LOOKS{{
    {"CPU", "#334155", "\u2B22"},
    {"MEMÓRIA", "#2563EB", "\u25A4"},
    {"GPU", "#059669", "\u25C8"},
    {"MOTHERBOARD", "#EA580C", "\u25A3"},
    {"ARMAZENAMENTO", "#0891B2", "\u25B0"},
    {"BATERIA", "#D97706", "\u26A1"},
    {"COMPLETO", "#7C3AED", "\u25C9"},
    {"EVENTOS", "#7C3AED", "\u2263"},
}};

// The glyph a key without one of its own is shown with.
inline constexpr std::string_view FALLBACK_GLYPH = "\u25C9";

// The accent of a tab key; BLACK for a key that has none.
std::string_view accent_of(std::string_view key);
// The glyph of a tab key; FALLBACK_GLYPH for a key that has none.
std::string_view glyph_of(std::string_view key);

inline constexpr double DEFAULT_TINT = 0.12;

// Keeps factor of each channel's distance from white: c + (255 - c) * (1 - factor), truncated;
// answers "#rrggbb" in lower case. The input may have any number of leading '#' and either case;
// text that is not six hex digits is answered as white.
std::string tint(std::string_view colour, double factor = DEFAULT_TINT);

}  // namespace orvo::window
