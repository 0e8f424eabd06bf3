/*
 * Runs resolve_options on small inputs and compares single keys of the result, so a failure points
 * at one rule. Most calls pass a fixed time, which keeps the clock seed predictable. The first two
 * tests cover the defaults and the choice of profile, the third walks a table of one-option
 * inputs, and the last checks the scene normaliser and labels that the resolver relies on.
 */
#include "engines/gpu_options.h"

#include <gtest/gtest.h>

#include "engines/gpu_hard_stress_scenes.h"

namespace orvo::engines {
namespace {

using common::Json;

// The null pointer becomes JSON null, the "no options at all" case. The time fits in 32 bits, so
// it comes back unchanged as the seed.
TEST(GpuOptions, AbsentOptionsGiveCompleteDefaultsAndAClockSeed) {
  const auto o = resolve_options(nullptr, 1700000000);
  EXPECT_EQ(o["profile"], "complete");
  EXPECT_EQ(o["mats_interval_s"], 300.0);
  EXPECT_EQ(o["mats_patterns"].size(), 9u);
  EXPECT_EQ(o["gpu_backend"], "opencl");
  EXPECT_EQ(o["inject_fault"], false);
  EXPECT_EQ(o["seed"], 1700000000u);
  EXPECT_EQ(o["skip_compute"], false);
  EXPECT_EQ(o["hard_stress_scene"], "donut");
  EXPECT_TRUE(o["manual_vram_percent"].is_null());
  EXPECT_EQ(o["vram_clear_hold_s"], 300.0);
  const Json in = {{"profile", "complete"}};
  // Run for its effect on the argument alone; the result is dropped, so the real clock does no
  // harm here.
  resolve_options(in);
  EXPECT_EQ(in.size(), 1u);  // the argument is not changed
}

// Picks values that differ from the complete profile, so a lookup that wrongly fell back would
// fail. The padded upper-case name shows that the profile is trimmed and lower-cased before the
// search.
TEST(GpuOptions, ProfilesAndTheirDefaults) {
  const auto hunt = resolve_options({{"profile", "  HUNT "}}, 0);
  EXPECT_EQ(hunt["profile"], "hunt");
  EXPECT_EQ(hunt["pulse_on_s"], 10.0);
  EXPECT_EQ(hunt["gpu_temp_limit_c"], 90);
  EXPECT_EQ(hunt["realloc_each_cycle"], true);
  EXPECT_EQ(hunt["vram_clear_hold_patterns"], 2);
  // All ten patterns, against nine for complete: hunt adds "block".
  EXPECT_EQ(hunt["mats_patterns"].size(), 10u);
  const auto vram = resolve_options({{"profile", "vram"}}, 0);
  EXPECT_EQ(vram["skip_compute"], true);
  EXPECT_EQ(vram["vram_clear_hold_s"], 0.0);
  const auto burn = resolve_options({{"profile", "burn"}}, 0);
  EXPECT_EQ(burn["thermal_target_c"], 87);
  EXPECT_EQ(burn["soak_rewrite_s"], 30.0);
  const auto other = resolve_options({{"profile", "turbo"}}, 0);
  // The unknown name is replaced, not echoed, so readers of the result see the profile really in
  // force.
  EXPECT_EQ(other["profile"], "complete");
  EXPECT_EQ(other["mats_interval_s"], 300.0);
}

// Rows give no profile, so an ignored value shows up as the complete default: "abc" as an interval
// leaves 300. Limits are probed from outside the range, such as 5 and 5000 seconds becoming 15 and
// 1200. The seed rows wrap modulo 2^32, so 4294967296 gives 0.
TEST(GpuOptions, ValuesAreNormalisedAndClamped) {
  const struct {
    Json in;
    const char* key;
    Json want;
  } cases[] = {
      {{{"mats_patterns", "Solid; checker,,SOLID,foo"}}, "mats_patterns", {"solid", "checker"}},
      {{{"mats_patterns", Json::array({"MARCH", "walk", "walk"})}},
       "mats_patterns",
       {"march", "walk"}},
      {{{"mats_patterns", "foo,bar"}},
       "mats_patterns",
       profile_defaults("complete")["mats_patterns"]},
      {{{"mats_coverage_percent", 0}}, "mats_coverage_percent", 1.0},
      {{{"mats_coverage_percent", 250}}, "mats_coverage_percent", 100.0},
      {{{"hard_stress_seconds", 5}}, "hard_stress_seconds", 15.0},
      {{{"hard_stress_seconds", 5000}}, "hard_stress_seconds", 1200.0},
      {{{"vram_clear_hold_s", 4000}}, "vram_clear_hold_s", 1800.0},
      {{{"vram_clear_hold_patterns", 7}}, "vram_clear_hold_patterns", 2},
      {{{"vram_clear_hold_patterns", 0}}, "vram_clear_hold_patterns", 1},
      {{{"seed", 4294967296ll}}, "seed", 0},
      {{{"seed", -1}}, "seed", 4294967295ll},
      {{{"seed", 5}}, "seed", 5},
      {{{"mats_interval_s", nullptr}}, "mats_interval_s", 300.0},
      {{{"mats_interval_s", -3}}, "mats_interval_s", 0.0},
      {{{"mats_interval_s", "abc"}}, "mats_interval_s", 300.0},
      {{{"manual_vram_percent", nullptr}}, "manual_vram_percent", nullptr},
      {{{"manual_vram_percent", 150}}, "manual_vram_percent", 150},
      {{{"gpu_temp_limit_c", 85.9}}, "gpu_temp_limit_c", 85},
      {{{"gpu_temp_limit_c", -4}}, "gpu_temp_limit_c", 0},
      {{{"pulse_enabled", 1}}, "pulse_enabled", true},
      {{{"bit_fade", ""}}, "bit_fade", false},
      {{{"inject_fault", "yes"}}, "inject_fault", true},
      {{{"gpu_backend", " Vulkan "}}, "gpu_backend", "vulkan"},
      {{{"gpu_backend", "metal"}}, "gpu_backend", "opencl"},
      {{{"hard_stress_scene", " Pixel_Burn "}}, "hard_stress_scene", "pixel"},
      {{{"hard_stress_scene", "fur"}}, "hard_stress_scene", "donut"},
  };
  for (const auto& c : cases) {
    // The fixed time 7 is not the expected value of any seed row, so a seed that was wrongly
    // ignored would be noticed.
    const auto out = resolve_options(c.in, 7);
    // The rows have no names; the dumped input tells which one failed.
    EXPECT_EQ(out[c.key], c.want) << common::dump(c.in);
  }
}

// This suite name is also used in gpu_hard_stress_scenes_test.cpp, so test names must differ
// between the two if they are linked into one binary.
TEST(HardStressScenes, NormaliserAndLabels) {
  const std::pair<std::optional<std::string>, const char*> cases[] = {
      {std::nullopt, "donut"}, {"", "donut"},    {" TESS ", "tess"}, {"tessellation", "tess"},
      {"tessela", "tess"},     {"pix", "pixel"}, {"pixel", "pixel"}, {"unknown", "donut"}};
  for (const auto& [in, want] : cases) EXPECT_EQ(normalize_hard_stress_scene(in), want);
  // The label lookup takes aliases as well as keys, and an unknown name gets the donut label.
  EXPECT_EQ(scene_label_pt("pix"), "Pixel burn");
  EXPECT_EQ(scene_label_pt("tess"), "Tessela");
  EXPECT_EQ(scene_label_pt("???"), "Donut");
}

}  // namespace
}  // namespace orvo::engines
