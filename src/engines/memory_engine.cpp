// The RAM test's tables: profiles, labels, and the fault as it travels.
#include "engines/memory_engine.h"

#include <fmt/format.h>

#include "common/numbers.h"

namespace orvo::engines {
namespace {

// Copies the keys into owned strings; taking a span lets the 5-key and 16-key arrays share it.
std::vector<std::string> cycle(std::span<const std::string_view> keys) {
  return {keys.begin(), keys.end()};
}

std::string hex_word(std::uint32_t w) { return fmt::format("0x{:08X}", w); }

}  // namespace

// Built at program start, so static initialisers elsewhere must not read it. The complete profile
// must stay at index 1, the fallback of ram_profile_config.
const std::array<RamProfile, 3> RAM_PROFILES = {{
    {"quick", "Rápido", 70, 1.0, 1, cycle(QUICK_PATTERN_CYCLE), false, false, 5, false},
    {"complete", "Completo", 88, 60.0, 2, cycle(DEFAULT_PATTERN_CYCLE), false, true, 15, true},
    {"hunt", "Caça", 93, 120.0, std::nullopt, cycle(HUNT_PATTERN_CYCLE), true, true, 30, true},
}};

// The match is case-sensitive: "Hunt" gets the complete profile.
RamProfile ram_profile_config(std::string_view key) {
  for (const auto& p : RAM_PROFILES) {
    if (p.key == key) return p;
  }
  return RAM_PROFILES[1];
}

std::string pattern_label(std::string_view key) {
  for (const auto& [k, label] : PATTERN_LABELS) {
    if (k == key) return std::string(label);
  }
  return std::string(key);
}

// The product wraps modulo 2^64. Worker 0 gets 0xC0FFEE, worker 1 gets 0x9EF78657.
std::uint64_t ram_seed(int worker_id) {
  const auto id = static_cast<std::uint64_t>(static_cast<std::int64_t>(worker_id));
  return 0xC0FFEEull ^ (id * 0x9E3779B9ull);
}

RamFaultRecord RamFault::to_record() const {
  const double mb = static_cast<double>(offset_bytes) / 1048576.0;
  RamFaultRecord r;
  r.pattern = pattern;
  r.offset_bytes = static_cast<std::int64_t>(offset_bytes);
  r.offset_mb = common::round_half_even(mb, 3);
  // This is the offset in the buffer, not a machine address: 1572864 gives 0x00180000 and 1.5 MB.
  // Offsets from 4 GiB up take more than eight digits.
  r.address = fmt::format("0x{:08X}", offset_bytes);
  r.offset_readable = fmt::format("{} B · {} MB · addr {:#010x}", offset_bytes,
                                  common::format_fixed(mb, 3), offset_bytes);
  r.expected = hex_word(expected);
  r.got = hex_word(got);
  r.expected_dec = expected;
  r.got_dec = got;
  // Set bits are the ones that flipped: 0xFFFFFFFF read as 0xFFFFFFFB gives 0x00000004.
  r.xor_bits = hex_word(expected ^ got);
  r.detail = detail;
  return r;
}

namespace detail {

// Allocates count words, so it can throw std::bad_alloc.
std::vector<std::uint32_t> expected_address_slice(std::uint64_t start, std::size_t count) {
  std::vector<std::uint32_t> out(count);
  for (std::size_t k = 0; k < count; ++k) out[k] = address_word(start + k);
  return out;
}

std::vector<std::uint32_t> expected_address(std::size_t n) { return expected_address_slice(0, n); }

}  // namespace detail

}  // namespace orvo::engines
