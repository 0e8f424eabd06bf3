// The outcome of the VRAM clear hold as the GPU worker sends it (gpu_clear_hold). Plain values, no
// shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace orvo::engines {

struct ClearHoldPhase {
  std::string pattern;  // "all-1s" or "all-0s"
  double hold_s = 0.0;
  std::optional<std::int64_t> errors;  // absent when a stop cut the wait
  bool stopped = false;

  bool operator==(const ClearHoldPhase&) const = default;
};

struct ClearHoldResult {
  bool skipped = false;   // hold time 0: nothing ran (the short form)
  double hold_s = 0.0;    // after clamping
  int pattern_count = 1;  // planned, also when a stop cut the run short
  std::int64_t errors = 0;
  std::vector<ClearHoldPhase> phases;
  double duration_s = 0.0;
  bool stopped = false;
  bool passed = true;
  std::string message;

  bool operator==(const ClearHoldResult&) const = default;
};

// Keys: mode ("vram_clear_hold"), skipped, hold_s, pattern_count, errors, phases (pattern,
// hold_s, errors (null when missing), stopped), duration_s, stopped, passed, message. A skipped
// hold has the short form without pattern_count and stopped.
common::Json to_json(const ClearHoldResult& r);
// Tolerant reader of either form; a missing `passed` reads as false.
ClearHoldResult clear_hold_from_json(const common::Json& j);

}  // namespace orvo::engines
