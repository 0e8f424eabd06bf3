#include "engines/gpu_hard_stress_scenes.h"

#include "common/text.h"

namespace orvo::engines {

std::string normalize_hard_stress_scene(const std::optional<std::string>& scene) {
  std::string s = common::to_lower(common::trim(scene.value_or("")));
  if (s.empty()) return "donut";
  if (s == "pix" || s == "pixel_burn") s = "pixel";
  if (s == "tessellation" || s == "tessela") s = "tess";
  if (s == "fur") s = "donut";
  for (const auto k : HARD_STRESS_SCENES) {
    if (s == k) return s;
  }
  return "donut";
}

std::string scene_label_pt(const std::optional<std::string>& scene) {
  const auto key = normalize_hard_stress_scene(scene);
  if (key == "pixel") return "Pixel burn";
  if (key == "tess") return "Tessela";
  return "Donut";
}

}  // namespace orvo::engines
