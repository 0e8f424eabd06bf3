// The test profiles as they land in the settings, and the option records a run's workers get,
// built from the settings at the moment of the call. Pure rules over SettingsVars: the main window
// adds the panel refreshes and the event line around them. UI thread only.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "window/kit/settings_vars.h"

namespace orvo::window {

struct GpuProfile {
  std::string_view key;
  std::string_view label;
  int coverage;  // VRAM scan coverage, percent
  int interval;  // minutes between VRAM scan rounds
  std::vector<std::string_view> patterns;
  bool pulse;
  bool continue_on_error;
  bool adaptive_vram;
  int manual_vram;  // VRAM share, percent
};

inline constexpr std::array<std::string_view, 3> GPU_PROFILE_ORDER = {"complete", "hunt", "vram"};
extern const std::array<GpuProfile, 3> GPU_PROFILES;  // in GPU_PROFILE_ORDER

// The VRAM scan's pattern tokens in the order the settings offer them.
struct MatsPattern {
  std::string_view token;
  std::string_view label;  // beside its check box in the settings dialog
};
inline constexpr std::array<MatsPattern, 10> MATS_PATTERNS{{
    {"solid", "Preencher tudo igual"},
    {"checker", "Xadrez"},
    {"address", "Testar endereço"},
    {"march", "Varredura ida e volta"},
    {"walk", "Bit a bit"},
    {"random", "Aleatório"},
    {"mod20", "Padrão periódico"},
    {"block", "Mover e conferir"},
    {"memstress", "Martelo bandwidth"},
    {"fade", "Segurar e releitura"},
}};

// The row of that key; the "complete" row for any other.
const GpuProfile& gpu_profile_config(std::string_view key);

// What every CPU worker of a run gets.
struct CpuWorkerOptions {
  std::string mode;
  std::optional<int> matrix_n;
  std::optional<int> fft_n;
  std::string label;
  std::string profile;
  bool operator==(const CpuWorkerOptions&) const = default;
};

// What every RAM worker of a run gets.
struct RamWorkerOptions {
  double bitfade_s = 0.0;
  std::optional<std::vector<std::string>> patterns;
  std::optional<int> max_passes;  // none: until the stop
  bool continue_on_error = false;
  bool imc_stress = false;
  bool pin_pages = true;
  std::string profile;
  bool operator==(const RamWorkerOptions&) const = default;
};

// The profile switches. Each returns the key the panels' chips should show.
std::string apply_cpu_profile(SettingsVars& vars, std::string_view key);
std::string set_cpu_profile(SettingsVars& vars, std::string_view key);
std::string apply_ram_profile(SettingsVars& vars, std::string_view key);
std::string set_ram_profile(SettingsVars& vars, std::string_view key);
void apply_gpu_profile(SettingsVars& vars, std::string_view key);
// `duration_before_bump` is the operator's duration a Hard Stress raise replaced, if any.
std::string set_gpu_profile(SettingsVars& vars, std::optional<int>& duration_before_bump,
                            std::string_view key);

// Minutes kept after the Hard Stress for the clear hold and the VRAM scan.
int gpu_post_hard_reserve_min(const SettingsVars& vars);
// Raises the duration to cover the Hard Stress and its reserve, or gives the operator's back when
// the Hard Stress is off. The event line of a raise, if one was made.
std::optional<std::string> ensure_gpu_duration_for_hard_stress(
    SettingsVars& vars, std::optional<int>& duration_before_bump);

std::vector<std::string> gpu_patterns(const SettingsVars& vars);
CpuWorkerOptions cpu_worker_options(const SettingsVars& vars);
RamWorkerOptions ram_worker_options(const SettingsVars& vars);
// The GPU worker's options object, keys in their documented order.
common::Json gpu_options(const SettingsVars& vars);

}  // namespace orvo::window
