// Logical layout of the VRAM under test. The program cannot see physical memory chips, so it
// works from the memory bus width, estimated here from the GPU's name and VRAM size. Kept
// header-only and free of engine state so that the static GPU inventory can use the same
// estimate without linking the engines. Pure and thread-safe.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "common/text.h"

namespace orvo::engines {

struct KnownBus {
  std::string_view model;      // matched inside the upper-cased GPU name
  int bits;                    // memory bus width
  std::optional<int> vram_mb;  // the row only holds for this size (within 512 MB)
};

// First match wins, so a longer model text stands before the shorter one it contains.
inline constexpr std::array<KnownBus, 18> KNOWN_BUS{{
    {"GTX 1070 Ti", 256, 8192},
    {"GTX 1070", 256, 8192},
    {"GTX 1080 Ti", 352, 11264},
    {"GTX 1080", 256, 8192},
    {"GTX 1060", 192, std::nullopt},
    {"RTX 3060 Ti", 256, std::nullopt},
    {"RTX 3060", 192, std::nullopt},
    {"RTX 3070", 256, std::nullopt},
    {"RTX 3080", 320, std::nullopt},
    {"RTX 3090", 384, std::nullopt},
    {"RTX 4070", 192, std::nullopt},
    {"RTX 4080", 256, std::nullopt},
    {"RTX 4090", 384, std::nullopt},
    {"GTX 1650", 128, std::nullopt},
    {"GTX 1660", 192, std::nullopt},
    {"RTX 2060", 192, std::nullopt},
    {"RTX 2070", 256, std::nullopt},
    {"RTX 2080", 256, std::nullopt},
}};

// Bus width in bits from the name and the VRAM size in MB (absent counts as 0).
inline int estimate_bus_width(std::string_view gpu_name, std::optional<double> vram_mb) {
  const std::string name = common::to_upper(gpu_name);
  const double raw = vram_mb.value_or(0.0);
  // Whole megabytes, as the catalogue rows are; a size that is not a number counts as unknown.
  const long long mb =
      std::isfinite(raw) ? static_cast<long long>(std::clamp(raw, -1e15, 1e15)) : 0;
  for (const auto& row : KNOWN_BUS) {
    if (name.find(common::to_upper(row.model)) == std::string::npos) continue;
    if (!row.vram_mb || std::llabs(*row.vram_mb - mb) < 512) return row.bits;
  }
  if (mb >= 10000) return 384;
  if (mb >= 7000) return 256;
  if (mb >= 5000) return 256;
  if (mb >= 3000) return 192;
  return 128;
}

}  // namespace orvo::engines
