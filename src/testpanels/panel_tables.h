// The constant tables the panels and the settings dialog offer: the CPU, memory and storage
// profile chips, the VRAM scan patterns, the GPU test profiles with the settings each applies, the
// GPU worker's phases as the phase bar names them, and the Completo stages. Pure constants; any
// thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "window/kit/settings_profiles.h"

namespace orvo::testpanels {

struct ProfileChip {
  std::string_view key;
  std::string_view label;
  std::string_view summary;  // shown beside the chips
};

inline constexpr std::array<std::string_view, 2> CPU_UI_ORDER{"thermal", "stability"};
inline constexpr std::array<ProfileChip, 2> CPU_UI_PROFILES{{
    {"thermal", "Térmico", ""},
    {"stability", "Estabilidade", ""},
}};

inline constexpr std::array<std::string_view, 3> RAM_UI_ORDER{"quick", "complete", "hunt"};
inline constexpr std::array<ProfileChip, 3> RAM_UI_PROFILES{{
    {"quick", "Rápido", ""},
    {"complete", "Completo", ""},
    {"hunt", "Caça", ""},
}};

// Their labels are the storage benchmark's.
inline constexpr std::array<std::string_view, 3> STORAGE_PROFILE_ORDER{"quick", "complete", "hunt"};
std::string storage_profile_label(std::string_view key);

// A chip of one of the tables above; nothing for another key.
const ProfileChip* find_chip(std::string_view key, const ProfileChip* first, std::size_t count);
template <std::size_t N>
const ProfileChip* find_chip(std::string_view key, const std::array<ProfileChip, N>& table) {
  return find_chip(key, table.data(), N);
}

// The VRAM scan patterns are the settings' own table.
using window::MATS_PATTERNS;
using window::MatsPattern;

// The GPU test profiles are the settings' own table.
using window::gpu_profile_config;
using window::GPU_PROFILE_ORDER;
using window::GPU_PROFILES;
using window::GpuProfile;

struct GpuPhase {
  std::string_view key;          // as the GPU worker reports it
  std::string_view short_label;  // on the phase bar
  std::string_view full;         // as the current phase
};
inline constexpr std::array<GpuPhase, 10> GPU_PHASES{{
    {"init", "Init", "Inicializando OpenCL"},
    {"alloc", "VRAM", "Alocando pool VRAM"},
    {"compute", "Núcleo", "Suite compute / PCIe"},
    {"graphics", "3D", "DX12/Vulkan shaders + texturas"},
    {"hard_stress", "Hard", "Hard Stress GPU · ABERTO/FECHADO"},
    {"mats", "VRAM", "Varredura VRAM"},
    {"hold", "Hold", "Hold VRAM claro · 5 min"},
    {"stress", "Stress", "Compute + hold VRAM"},
    {"soak", "Soak", "VRAM quente · rewrite sob carga"},
    {"pulse", "Pulso", "Carga pulsada / térmica"},
}};

// In run order; they also key the Completo run's stage results.
inline constexpr std::array<std::string_view, 4> COMPLETO_STAGES{"CPU", "RAM", "GPU", "DISCO"};

}  // namespace orvo::testpanels
