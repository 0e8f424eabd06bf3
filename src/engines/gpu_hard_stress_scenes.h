// The Hard Stress scene keys, their Portuguese labels, the normaliser of scene names and the tess
// scene's grid. Pure and thread-safe; the scenes' device side is gpu_hard_stress_draw.h.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvo::engines {

inline constexpr std::array<std::string_view, 3> HARD_STRESS_SCENES = {"donut", "pixel", "tess"};
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> SCENE_LABELS_PT = {{
    {"donut", "Donut"},
    {"pixel", "Pixel burn"},
    {"tess", "Tessela"},
}};
// Other names the scenes are known by, and the key each stands for.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> SCENE_ALIASES = {{
    {"pix", "pixel"},
    {"pixel_burn", "pixel"},
    {"tessellation", "tess"},
    {"tessela", "tess"},
    {"fur", "donut"},
}};

// One of the three keys: aliases resolved, anything unknown, empty or absent gives "donut".
std::string normalize_hard_stress_scene(const std::optional<std::string>& scene);
// The label of the normalised key ("Donut", "Pixel burn", "Tessela").
std::string scene_label_pt(const std::optional<std::string>& scene);

// The tess scene's grid: the square -1..1 cut into divisions x divisions cells (divisions held to
// 48..140), rows from the bottom up, two triangles per cell, each vertex two little-endian floats.
struct TessGrid {
  std::vector<std::uint8_t> bytes;
  std::uint32_t vertex_count = 0;
};
TessGrid make_tess_grid_bytes(int divisions = 112);

}  // namespace orvo::engines
