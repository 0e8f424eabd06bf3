/*
 * Turns a chosen test profile into settings, and settings into the options the workers run with.
 * The apply and set functions write a profile's row into SettingsVars; the option builders read
 * those variables back later, so what was changed in between counts, and fill gaps with defaults
 * or limits. For the GPU, the caller keeps duration_before_bump, the run length from before Hard
 * Stress stretched it, and passes the same object to set_gpu_profile and
 * ensure_gpu_duration_for_hard_stress. The second belongs after the first, which writes the
 * seconds it reads.
 */
#include "window/kit/settings_profiles.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "common/text.h"
#include "engines/cpu_engine.h"
#include "engines/gpu_options.h"
#include "engines/memory_engine.h"

namespace orvo::window {

namespace {

// GPU_PROFILES is built from these two lists, and objects in one file are initialized from top to
// bottom, so they must stay above it.
const std::vector<std::string_view> kCompletePatterns = {
    "solid", "checker", "address", "march", "walk", "random", "mod20", "memstress", "fade"};
const std::vector<std::string_view> kHuntPatterns = {"solid",     "checker", "address", "march",
                                                     "walk",      "random",  "mod20",   "block",
                                                     "memstress", "fade"};

// A profile never shortens the operator's run.
void raise_duration(SettingsVars& vars, int minutes) {
  // With 30 minutes set, a profile of 60 raises it to 60, while 90 stays 90. A profile of 0
  // minutes has no say.
  if (minutes > 0 && vars.duration_var.get() < minutes) vars.duration_var.set(minutes);
}

std::string or_default(const std::string& value, std::string_view fallback) {
  return value.empty() ? std::string(fallback) : value;
}

}  // namespace

// The first row is also what gpu_profile_config returns for an unknown key, so "complete" must
// stay first.
const std::array<GpuProfile, 3> GPU_PROFILES = {{
    {"complete", "Completo", 100, 5, kCompletePatterns, false, false, true, 70},
    {"hunt", "Caça-BSOD", 100, 1, kHuntPatterns, true, true, true, 80},
    {"vram", "Só VRAM", 100, 0, kCompletePatterns, false, false, true, 80},
}};

const GpuProfile& gpu_profile_config(std::string_view key) {
  for (const auto& p : GPU_PROFILES) {
    if (p.key == key) return p;
  }
  return GPU_PROFILES[0];
}

std::string apply_cpu_profile(SettingsVars& vars, std::string_view key) {
  const engines::CpuProfile row = engines::cpu_profile_config(key);
  std::string kept = row.mode.empty() ? std::string(key) : row.mode;
  // The stored name is limited to two values, but the duration below still comes from the row
  // looked up with the original key.
  if (kept != "thermal" && kept != "stability") kept = "stability";
  vars.cpu_profile_var.set(kept);
  raise_duration(vars, row.duration_min);
  return kept;
}

std::string set_cpu_profile(SettingsVars& vars, std::string_view key) {
  // Narrows the key before the lookup, so for other keys the duration too is that of "stability".
  return apply_cpu_profile(vars, key == "thermal" ? key : std::string_view("stability"));
}

std::string apply_ram_profile(SettingsVars& vars, std::string_view key) {
  const engines::RamProfile row = engines::ram_profile_config(key);
  // Stores the key as given, known or not; set_ram_profile is the entry that narrows it first.
  vars.ram_profile_var.set(std::string(key));
  if (row.ram_pct > 0) vars.ram_var.set(row.ram_pct);
  // Clamped before the cast, which keeps the number within int range; the fraction is dropped, so
  // 45.9 becomes 45.
  vars.ram_bitfade_var.set(static_cast<int>(std::clamp(row.bitfade_s, 0.0, 300.0)));
  vars.ram_continue_var.set(row.continue_on_error);
  vars.ram_imc_stress_var.set(row.imc_stress);
  raise_duration(vars, row.duration_min);
  return std::string(key);
}

std::string set_ram_profile(SettingsVars& vars, std::string_view key) {
  const bool known = key == "hunt" || key == "quick" || key == "complete";
  return apply_ram_profile(vars, known ? key : std::string_view("complete"));
}

void apply_gpu_profile(SettingsVars& vars, std::string_view key) {
  const GpuProfile& row = gpu_profile_config(key);
  vars.mats_coverage_var.set(row.coverage);
  vars.mats_interval_var.set(row.interval);
  // The variable holds one comma-separated text, which gpu_patterns splits again.
  std::string joined;
  for (auto p : row.patterns) {
    if (!joined.empty()) joined += ',';
    joined += p;
  }
  vars.mats_patterns_var.set(joined);
  vars.gpu_pulse_var.set(row.pulse);
  vars.mats_continue_var.set(row.continue_on_error);
  vars.adaptive_vram_var.set(row.adaptive_vram);
  // Other profiles leave the temperature limit as it stands.
  if (row.key == "hunt") vars.gpu_temp_limit_var.set(90);
  vars.vram_var.set(row.manual_vram);
}

std::string set_gpu_profile(SettingsVars& vars, std::optional<int>& duration_before_bump,
                            std::string_view key) {
  std::string k(key);
  if (k == "quick") k = "complete";
  if (k == "burn") k = "hunt";
  // After the two aliases above, anything still unknown falls back to "complete".
  if (k != "hunt" && k != "vram") k = "complete";
  vars.gpu_profile_var.set(k);
  vars.gpu_backend_var.set("opencl");
  vars.mats_var.set(true);
  vars.graphics_present_var.set(false);
  if (k == "vram") {
    vars.hard_stress_gpu_var.set(false);
    // This profile runs no Hard Stress, so a stretched duration loses its reason: the earlier one
    // returns, and the reset marks that nothing is pending.
    if (duration_before_bump) {
      vars.duration_var.set(*duration_before_bump);
      duration_before_bump.reset();
    }
  } else {
    // Sets the seconds without touching the duration. With the memory scan switched on above, they
    // call for 15 + 8 = 23 minutes in "hunt" and 10 + 8 = 18 in "complete", if Hard Stress is on.
    vars.hard_stress_seconds_var.set(k == "hunt" ? 900.0 : 600.0);
  }
  apply_gpu_profile(vars, k);
  return k;
}

int gpu_post_hard_reserve_min(const SettingsVars& vars) {
  // A 5-minute clear hold and 3 minutes of VRAM scan follow the Hard Stress.
  return vars.mats_var.get() ? 8 : 2;
}

std::optional<std::string> ensure_gpu_duration_for_hard_stress(
    SettingsVars& vars, std::optional<int>& duration_before_bump) {
  if (!vars.hard_stress_gpu_var.get()) {
    // Hard Stress is off, so a duration raised earlier goes back to its old value, once.
    if (duration_before_bump) {
      vars.duration_var.set(*duration_before_bump);
      duration_before_bump.reset();
    }
    return std::nullopt;
  }
  double seconds = vars.hard_stress_seconds_var.get();
  // Converting NaN or infinity to int is undefined, so such a value counts as ten minutes.
  if (!std::isfinite(seconds)) seconds = 600.0;
  // Whole seconds round up: 600 gives 10 minutes and 601 gives 11. Zero or less still counts as
  // one.
  const int minutes = std::max(1, static_cast<int>(std::floor((seconds + 59.0) / 60.0)));
  const int reserve = gpu_post_hard_reserve_min(vars);
  const int need = minutes + reserve;
  const int old = vars.duration_var.get();
  if (old >= need) return std::nullopt;
  // Saved at the first raise and kept through later ones. From 10 minutes, 600 s raises to 18 and
  // then 900 s to 23; switching Hard Stress off returns to 10, not 18.
  if (!duration_before_bump) duration_before_bump = old;
  vars.duration_var.set(need);
  return fmt::format("Duração ajustada: {}→{} min (Hard Stress {}m + {}m Hold/Varredura)", old,
                     need, minutes, reserve);
}

std::vector<std::string> gpu_patterns(const SettingsVars& vars) {
  std::vector<std::string> out;
  const std::string& text = vars.mats_patterns_var.get();
  std::size_t start = 0;
  // The <= lets the piece after the last comma through. For "solid, Fade" the second search finds
  // no comma, the piece runs to the end at 11, and start becomes 12, which ends the loop.
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string piece = common::ascii_lower(common::trim(text.substr(start, comma - start)));
    const auto& known = engines::ALL_PATTERN_KEYS;
    // Unknown names are dropped silently; order and repeats are kept.
    if (std::find(known.begin(), known.end(), piece) != known.end()) out.push_back(piece);
    start = comma + 1;
  }
  if (out.empty()) out = {"solid", "checker"};
  return out;
}

CpuWorkerOptions cpu_worker_options(const SettingsVars& vars) {
  const std::string profile = or_default(vars.cpu_profile_var.get(), "stability");
  const engines::CpuProfile row = engines::cpu_profile_config(profile);
  CpuWorkerOptions o;
  o.mode = or_default(row.mode, profile);
  // A size of zero in the row means no opinion, so the default in CpuWorkerOptions stands.
  if (row.matrix_n > 0) o.matrix_n = row.matrix_n;
  if (row.fft_n > 0) o.fft_n = row.fft_n;
  o.label = or_default(row.label, profile);
  o.profile = profile;
  return o;
}

RamWorkerOptions ram_worker_options(const SettingsVars& vars) {
  const std::string profile = or_default(vars.ram_profile_var.get(), "complete");
  const engines::RamProfile row = engines::ram_profile_config(profile);
  RamWorkerOptions o;
  o.bitfade_s = static_cast<double>(vars.bounded(&SettingsVars::ram_bitfade_var));
  if (!row.patterns.empty()) o.patterns = row.patterns;
  o.max_passes = row.max_passes;
  // This flag and the next come from the settings, not the row, so a change made after the profile
  // was applied holds. Passes, patterns and page pinning follow the row.
  o.continue_on_error = vars.ram_continue_var.get();
  o.imc_stress = vars.ram_imc_stress_var.get();
  o.pin_pages = row.pin_pages;
  o.profile = profile;
  return o;
}

common::Json gpu_options(const SettingsVars& vars) {
  const std::string& profile = vars.gpu_profile_var.get();
  const bool hunt = profile == "hunt";
  const bool vram = profile == "vram";
  const bool pulse = vars.gpu_pulse_var.get();
  const bool adaptive = vars.adaptive_vram_var.get();
  common::Json o = common::Json::object();
  o["profile"] = profile;
  // The setting is in minutes and the option in seconds: 5 becomes 300.
  o["mats_interval_s"] = vars.bounded(&SettingsVars::mats_interval_var) * 60;
  o["mats_coverage_percent"] = std::clamp(vars.mats_coverage_var.get(), 1, 100);
  o["mats_patterns"] = gpu_patterns(vars);
  o["pulse_enabled"] = pulse;
  o["pulse_on_s"] = pulse ? 10.0 : 0.0;
  o["pulse_off_s"] = pulse ? 2.0 : 0.0;
  o["continue_on_error"] = vars.mats_continue_var.get();
  o["gpu_temp_limit_c"] = vars.bounded(&SettingsVars::gpu_temp_limit_var);
  o["thermal_target_c"] = 0;
  o["soak_enabled"] = false;
  o["soak_rewrite_s"] = 0.0;
  o["adaptive_vram"] = adaptive;
  // Null when adaptive sizing is on, so no fixed percentage competes with it; otherwise held to 20
  // to 85.
  o["manual_vram_percent"] =
      adaptive ? common::Json(nullptr) : common::Json(std::clamp(vars.vram_var.get(), 20, 85));
  o["realloc_each_cycle"] = hunt;
  o["bit_fade"] = true;
  // These 300 seconds are the five-minute hold that gpu_post_hard_reserve_min counts in its 8; the
  // two must change together.
  o["vram_clear_hold_s"] = vram ? 0.0 : 300.0;
  o["vram_clear_hold_patterns"] = hunt ? 2 : 1;
  o["gpu_backend"] = vars.gpu_backend_var.get();
  o["graphics_present"] = vars.graphics_present_var.get();
  // Forced off for "vram" even when the setting is still on, in line with skip_compute below.
  o["hard_stress_gpu"] = vram ? false : vars.hard_stress_gpu_var.get();
  o["hard_stress_seconds"] = vars.hard_stress_seconds_var.get();
  o["hard_stress_present"] = vars.hard_stress_present_var.get();
  o["hard_stress_scene"] = or_default(vars.hard_stress_scene_var.get(), "donut");
  o["skip_compute"] = vram;
  return o;
}

}  // namespace orvo::window
