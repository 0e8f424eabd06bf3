// Memory bus width of a GPU, estimated from its name and VRAM size: a table of known models, then
// size classes. The static GPU inventory reports it, and the VRAM engines divide a pool into one
// logical region per 32 bits of it. Pure and thread-safe.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace orvo::inventory {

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
int estimate_bus_width(std::string_view gpu_name, std::optional<double> vram_mb);

}  // namespace orvo::inventory
