// The RAM test: known patterns of 32-bit words written into one large committed (and, when the
// profile says so, locked) buffer, read back and compared; a word that differs is a memory fault,
// reported with its place and both values. Runs single-threaded inside one RAM worker process,
// which owns its buffer for the whole test; nothing is shared with other workers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "engines/records/ram_run.h"

namespace orvo::engines {

// ---- profiles, pattern cycles and labels -------------------------------------------------------

inline constexpr std::array<std::string_view, 16> DEFAULT_PATTERN_CYCLE = {
    "solid0", "solid1", "checker", "invcheck",   "walk1",       "walk0", "address", "stuck",
    "random", "mod20",  "stride",  "block_move", "xor_compare", "march", "mirror",  "bitfade"};
inline constexpr std::array<std::string_view, 5> QUICK_PATTERN_CYCLE = {
    "solid0", "solid1", "checker", "address", "random"};
inline constexpr std::array<std::string_view, 16> HUNT_PATTERN_CYCLE = {
    "solid0", "solid1", "checker", "invcheck",   "walk1",       "walk0",      "address", "stuck",
    "random", "mod20",  "stride",  "block_move", "xor_compare", "march_full", "mirror",  "bitfade"};

// Display label of every pattern key, in the patterns' order, and last of the memory-controller
// load phase. Read from the one table of patterns (memory_patterns.cpp) that run_pattern uses.
extern const std::span<const std::pair<std::string_view, std::string_view>> PATTERN_LABELS;

// The label of a key; the key itself when it has none.
std::string pattern_label(std::string_view key);

struct RamProfile {
  std::string key;
  std::string label;
  int ram_pct = 0;                // RAM target in percent of total memory
  double bitfade_s = 0.0;         // bit-fade hold
  std::optional<int> max_passes;  // full cycles before a worker ends; none: until the stop
  std::vector<std::string> patterns;
  bool continue_on_error = false;
  bool imc_stress = false;  // the memory-controller load phase runs first
  int duration_min = 0;     // the run duration the profile raises a shorter one to
  bool pin_pages = false;   // lock the buffer in physical memory
};

inline constexpr std::array<std::string_view, 3> RAM_PROFILE_ORDER = {"quick", "complete", "hunt"};
extern const std::array<RamProfile, 3> RAM_PROFILES;  // in RAM_PROFILE_ORDER

// A copy of the profile with exactly that key; the complete profile for any other.
RamProfile ram_profile_config(std::string_view key);

// ---- buffer words and faults -------------------------------------------------------------------

// The word the address patterns write at word index i (taken modulo 2^32).
constexpr std::uint32_t address_word(std::uint64_t i) {
  const auto x = static_cast<std::uint32_t>(i);
  return (x * 0x9E3779B1u) ^ (x << 7) ^ 0xA5A5A5A5u;
}
// The first mismatching word one pattern found.
struct RamFault {
  std::string pattern;
  std::uint64_t offset_bytes = 0;  // from the buffer's start
  std::uint32_t expected = 0;
  std::uint32_t got = 0;
  std::string detail;
  bool operator==(const RamFault&) const = default;
  // The fault as it travels in progress records and summaries.
  RamFaultRecord to_record() const;
};

// Lets tests tamper with the buffer between a pattern's write step and its verify (steps counted
// from 0 within one run of a pattern), and play running out of memory by throwing std::bad_alloc
// (from after_write, or at_commit while the buffer is committed). Unset in a real run.
struct RamFaultSeam {
  std::function<void(std::string_view pattern, int step, std::span<std::uint32_t> buffer)>
      after_write;
  std::function<void()> at_commit;
};

struct PatternOptions {
  std::uint64_t seed = 0xC0FFEE;  // only its low 32 bits reach the words
  std::function<bool()> stop = {};
  double bitfade_s = 1.0;
  const RamFaultSeam* faults = nullptr;
};

// Runs one pattern (key trimmed and lower-cased) over the buffer. nullopt: no fault, or the stop
// test became true while it ran. An unknown key gives its fault at once without touching the
// buffer. Running out of memory (std::bad_alloc) is left to the caller.
std::optional<RamFault> run_pattern(std::span<std::uint32_t> buffer, std::string_view pattern,
                                    const PatternOptions& options = {});

namespace detail {

// address_word(start) .. address_word(start + count - 1), and the first n of them.
std::vector<std::uint32_t> expected_address_slice(std::uint64_t start, std::size_t count);
std::vector<std::uint32_t> expected_address(std::size_t n);

// Compare every word of `words` with one value, or with `expected` word by word; every differing
// word is counted and the first one reported, with "{n} palavra(s) divergente(s)" unless a detail
// is given. `base_offset` (bytes) is added to the reported offset.
std::optional<RamFault> uniform_fault(std::span<const std::uint32_t> words, std::uint32_t value,
                                      std::string_view pattern, std::string_view detail = {},
                                      std::uint64_t base_offset = 0);
std::optional<RamFault> mismatch(std::span<const std::uint32_t> actual,
                                 std::span<const std::uint32_t> expected, std::string_view pattern,
                                 std::uint64_t base_offset = 0);

// Backs every page of the buffer with memory (one word per 4 KiB page is written and cleared).
// False when memory runs out doing it.
bool commit_pages(std::span<std::uint32_t> buffer);
// Locks the buffer in physical memory; false (and unlocked) when the system refuses.
bool pin_buffer(std::span<std::uint32_t> buffer);
void unpin_buffer(std::span<std::uint32_t> buffer);

}  // namespace detail

// ---- the test run ------------------------------------------------------------------------------

inline constexpr std::int64_t kRamMinimumBytes = 67108864;  // 64 MiB

// 0xC0FFEE XOR (worker_id × 0x9E3779B9), kept whole (the patterns use its low 32 bits).
std::uint64_t ram_seed(int worker_id);

struct ImcOptions {
  std::function<bool()> stop = {};
  double duration_s = 8.0;
  std::function<void(const RamProgress&)> on_progress = {};
  common::MonotonicClock clock = {};  // unset: the steady clock
};
// Loads the memory controller with single-precision matrix products for max(1, duration_s)
// seconds or until the stop.
ImcPhaseResult run_imc_bandwidth_stress(const ImcOptions& options = {});

struct RamRunOptions {
  std::function<bool()> stop;
  std::function<void(const RamProgress&)> on_progress;
  std::vector<std::string> patterns;  // empty: DEFAULT_PATTERN_CYCLE
  int worker_id = 0;
  double bitfade_s = 1.0;
  std::optional<int> max_passes;  // none: until the stop
  bool continue_on_error = false;
  bool imc_stress = false;
  double imc_stress_s = 8.0;
  bool pin_pages = true;
  common::MonotonicClock clock;  // unset: the steady clock
  const RamFaultSeam* faults = nullptr;
};
RamRunSummary run_memory_stress(std::int64_t allocation_bytes, const RamRunOptions& options = {});

}  // namespace orvo::engines
