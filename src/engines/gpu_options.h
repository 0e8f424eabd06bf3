// The GPU run options record and its resolution against the per-profile defaults, plus the
// constants the OpenCL VRAM engine shares with the rest of the GPU work. The options travel as a
// JSON object with fixed keys (the main window builds it; the worker resolves it once).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "common/json.h"

namespace orvo::engines {

inline constexpr std::array<std::string_view, 10> ALL_PATTERN_KEYS = {
    "solid",  "checker", "address", "march", "walk",
    "random", "mod20",   "block",   "fade",  "memstress"};

inline constexpr std::uint32_t HOLD_PATTERN = 0xA5A5A5A5u;
inline constexpr std::uint32_t TILE_WORDS = 262144;  // 1 MiB tiles of the March sequence
inline constexpr int STRESS_ROUNDS = 48;
inline constexpr int MEMSTRESS_ROUNDS_COMPLETE = 48;
inline constexpr int MEMSTRESS_ROUNDS_HUNT = 96;

// The defaults of one profile ("quick", "complete", "vram", "hunt", "burn"); the "complete"
// defaults for any other name.
common::Json profile_defaults(std::string_view profile);

// A new, fully resolved options object; `options` may be null or not an object.
// `now_epoch_s` supplies the clock seed when none is given (tests pass a fixed value).
common::Json resolve_options(const common::Json& options, std::int64_t now_epoch_s = -1);

}  // namespace orvo::engines
