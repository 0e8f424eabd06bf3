// Logical layout of the VRAM under test. The program cannot see physical memory chips, so it
// works from the memory bus width, estimated here from the GPU's name and VRAM size, and divides
// the pool into one region per 32 bits of bus. The regions are names for address ranges of the
// pool, never a claim about a physical chip. The estimate is header-only so that the static GPU
// inventory can use it without linking the engines. Pure and thread-safe.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// One logical region of a pool: an address range inside a single buffer.
struct VramRegion {
  std::string label;  // R00_A1, R01_A0, ...; a segment split over buffers gets a, b, ... (R02_B1a)
  int buffer_index = 0;
  std::int64_t offset_bytes = 0;         // inside that buffer
  std::int64_t size_bytes = 0;           // a multiple of 4
  std::int64_t global_offset_bytes = 0;  // over the pool's buffers laid end to end
  int index = 0;                         // position in the region list

  // The first character after the underscore; "?" when there is none.
  std::string channel() const;
  // The last character after the underscore as a digit; 0 when it is not one (split pieces).
  int bank() const;
  bool operator==(const VramRegion&) const = default;
};
using VramPartition = VramRegion;

// Regions over a pool given as (buffer index, size in bytes) pairs in pool order: one segment per
// 32 bits of bus (2 to 24), contiguous and gap-free, each region inside one buffer, the last
// segment taking the remainder. Empty for a pool below 4 bytes.
std::vector<VramRegion> build_pool_regions(const std::vector<std::pair<int, std::int64_t>>& buffers,
                                           int bus_width);

// The regions of a pool made of the single buffer (0, vram_bytes).
std::vector<VramRegion> build_partitions(std::int64_t vram_bytes, int bus_width);

}  // namespace orvo::engines
