/*
 * Pins the tint arithmetic and the tab table to literal results, including malformed colours and
 * unknown keys.
 */
#include "window/kit/palette.h"

#include <gtest/gtest.h>

namespace orvo::window {
namespace {

TEST(Tint, KeepsTheFactorOfEachChannelsDistanceFromWhite) {
  const struct {
    std::string_view colour;
    double factor;
    std::string want;
  } cases[] = {
      {"#2563EB", DEFAULT_TINT, "#e4ecfc"}, {"#2563EB", 0.25, "#c8d8fa"},
      {"#DC2626", DEFAULT_TINT, "#fae4e4"}, {"#D97706", DEFAULT_TINT, "#faeee1"},
      {"#059669", 0.14, "#dcf0ea"},         {"#ffffff", DEFAULT_TINT, "#ffffff"},
      {"#000000", DEFAULT_TINT, "#e0e0e0"}, {"#2563EB", 1.0, "#2563eb"},
      {"#2563EB", 0.0, "#ffffff"},          {"2563eb", 0.25, "#c8d8fa"},     // no '#', lower case
      {"##2563EB", 0.25, "#c8d8fa"},        {"#2563EBFF", 0.25, "#c8d8fa"},  // first six digits
      {"#12", DEFAULT_TINT, "#ffffff"},     {"#zz0000", DEFAULT_TINT, "#ffffff"},
  };
  // The first row tells truncation from rounding: red 37 + 218 x 0.88 = 228.84 gives e4, where
  // rounding would give e5.
  for (const auto& c : cases) {
    EXPECT_EQ(tint(c.colour, c.factor), c.want) << c.colour << " " << c.factor;
  }
}

TEST(TabLooks, EveryTabHasItsAccentAndGlyphAndOthersFallBack) {
  const struct {
    std::string_view key, accent, glyph;
  } cases[] = {
      {"CPU", "#334155", "⬢"},
      {"MEMÓRIA", "#2563EB", "▤"},
      {"GPU", "#059669", "◈"},
      {"MOTHERBOARD", "#EA580C", "▣"},
      {"ARMAZENAMENTO", "#0891B2", "▰"},
      {"BATERIA", "#D97706", "⚡"},
      {"COMPLETO", "#7C3AED", "◉"},
      {"EVENTOS", "#7C3AED", "≣"},
      {"OUTRA", BLACK, "◉"},
      {"memória", BLACK, "◉"},  // keys are exact
  };
  // The fallback glyph is also that of "COMPLETO", so for unknown keys it is the BLACK accent that
  // proves the fallback. The expected glyphs are typed as characters, so this source must be read
  // as UTF-8.
  for (const auto& c : cases) {
    EXPECT_EQ(accent_of(c.key), c.accent) << c.key;
    EXPECT_EQ(glyph_of(c.key), c.glyph) << c.key;
  }
  // Holds the two ends of the tab order in place.
  EXPECT_EQ(TAB_LOOKS.front().key, "CPU");
  EXPECT_EQ(TAB_LOOKS.back().key, "EVENTOS");
}

}  // namespace
}  // namespace orvo::window
