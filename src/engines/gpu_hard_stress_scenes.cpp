/*
 * Maps free-form scene names to fixed keys and labels, and generates the tess grid as raw vertex
 * bytes. Labels go through the same normaliser as keys, so both accept the same spellings.
 */
#include "engines/gpu_hard_stress_scenes.h"

#include <algorithm>
#include <bit>

#include "common/text.h"

namespace orvo::engines {

std::string normalize_hard_stress_scene(const std::optional<std::string>& scene) {
  std::string s = common::to_lower(common::trim(scene.value_or("")));
  // " PIX " is trimmed and lowered to "pix", then becomes "pixel". No alias target is itself an
  // alias, so going on with the loop changes nothing more.
  for (const auto& [alias, key] : SCENE_ALIASES) {
    if (s == alias) s = key;
  }
  for (const auto k : HARD_STRESS_SCENES) {
    if (s == k) return s;
  }
  return "donut";
}

std::string scene_label_pt(const std::optional<std::string>& scene) {
  const auto key = normalize_hard_stress_scene(scene);
  for (const auto& [k, label] : SCENE_LABELS_PT) {
    if (k == key) return std::string(label);
  }
  return "Donut";
}

TessGrid make_tess_grid_bytes(int divisions) {
  const int n = std::clamp(divisions, 48, 140);
  const float step = 2.0F / static_cast<float>(n);
  TessGrid grid;
  // The clamp bounds this between 13824 vertices at 48 divisions and 117600 at 140.
  grid.vertex_count = static_cast<std::uint32_t>(n) * n * 6;
  grid.bytes.reserve(static_cast<std::size_t>(grid.vertex_count) * 8);
  const auto put = [&](float x, float y) {
    for (const float v : {x, y}) {
      const auto bits = std::bit_cast<std::uint32_t>(v);
      for (int b = 0; b < 4; ++b) grid.bytes.push_back(static_cast<std::uint8_t>(bits >> (8 * b)));
    }
  };
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      // Corners come from the cell index, not a running sum, so rounding does not build up across
      // the grid.
      const float x0 = -1.0F + static_cast<float>(i) * step;
      const float y0 = -1.0F + static_cast<float>(j) * step;
      const float x1 = x0 + step;
      const float y1 = y0 + step;
      // Both triangles share the diagonal from x0, y0 to x1, y1 and wind counter-clockwise with y
      // up.
      put(x0, y0), put(x1, y0), put(x1, y1);
      put(x0, y0), put(x1, y1), put(x0, y1);
    }
  }
  return grid;
}

}  // namespace orvo::engines
