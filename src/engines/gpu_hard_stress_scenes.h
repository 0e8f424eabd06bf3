// The Hard Stress scene keys, their Portuguese labels and the normaliser of scene names.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::engines {

inline constexpr std::array<std::string_view, 3> HARD_STRESS_SCENES = {"donut", "pixel", "tess"};

// One of the three keys: aliases resolved, anything unknown, empty or absent gives "donut".
std::string normalize_hard_stress_scene(const std::optional<std::string>& scene);
// The label of the normalised key ("Donut", "Pixel burn", "Tessela").
std::string scene_label_pt(const std::optional<std::string>& scene);

}  // namespace orvo::engines
