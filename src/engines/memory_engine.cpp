// The RAM test's tables and records: profiles, labels, the fault's dictionary and the JSON forms
// of progress, load-phase and summary records.
#include "engines/memory_engine.h"

#include <fmt/format.h>

#include "common/numbers.h"

namespace orvo::engines {
namespace {

std::vector<std::string> cycle(std::span<const std::string_view> keys) {
  return {keys.begin(), keys.end()};
}

std::string hex_word(std::uint32_t w) { return fmt::format("0x{:08X}", w); }

}  // namespace

const std::array<RamProfile, 3> RAM_PROFILES = {{
    {"quick", "Rápido", 70, 1.0, 1, cycle(QUICK_PATTERN_CYCLE), false, false, 5, false},
    {"complete", "Completo", 88, 60.0, 2, cycle(DEFAULT_PATTERN_CYCLE), false, true, 15, true},
    {"hunt", "Caça", 93, 120.0, std::nullopt, cycle(HUNT_PATTERN_CYCLE), true, true, 30, true},
}};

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

std::uint64_t ram_seed(int worker_id) {
  const auto id = static_cast<std::uint64_t>(static_cast<std::int64_t>(worker_id));
  return 0xC0FFEEull ^ (id * 0x9E3779B9ull);
}

common::Json RamFault::as_dict() const {
  const double mb = static_cast<double>(offset_bytes) / 1048576.0;
  common::Json j;
  j["pattern"] = pattern;
  j["offset_bytes"] = offset_bytes;
  j["offset_mb"] = common::round_half_even(mb, 3);
  j["address"] = fmt::format("0x{:08X}", offset_bytes);
  j["offset_readable"] = fmt::format("{} B · {} MB · addr {:#010x}", offset_bytes,
                                     common::format_fixed(mb, 3), offset_bytes);
  j["expected"] = hex_word(expected);
  j["got"] = hex_word(got);
  j["expected_dec"] = expected;
  j["got_dec"] = got;
  j["xor"] = hex_word(expected ^ got);
  j["detail"] = detail;
  return j;
}

common::Json to_json(const RamProgress& p) {
  common::Json j;
  j["phase"] = p.phase;
  if (p.pattern) j["pattern"] = *p.pattern;
  if (p.pattern_label) j["pattern_label"] = *p.pattern_label;
  auto put = [&j](const char* key, const auto& v) {
    if (v) j[key] = *v;
  };
  auto put_1dp = [&j](const char* key, const std::optional<double>& v) {
    if (v) j[key] = common::round_half_even(*v, 1);
  };
  auto put_2dp = [&j](const char* key, const std::optional<double>& v) {
    if (v) j[key] = common::round_half_even(*v, 2);
  };
  if (p.phase == "allocated") {
    put_1dp("allocated_mb", p.allocated_mb);
    put("pinned", p.pinned);
    put("detail", p.detail);
    return j;
  }
  if (p.phase == "imc_stress") {
    put("detail", p.detail);
    put_2dp("elapsed_s", p.elapsed_s);
    return j;
  }
  put_1dp("coverage_percent", p.coverage_percent);
  put("pass", p.pass);
  put("passes", p.passes);
  put("errors", p.errors);
  if (p.phase == "running") put_1dp("allocated_mb", p.allocated_mb);
  if (p.fault) j["fault"] = p.fault->as_dict();
  put_2dp("elapsed_s", p.elapsed_s);
  if (p.phase != "running") put_1dp("allocated_mb", p.allocated_mb);
  return j;
}

common::Json to_json(const ImcPhaseResult& r) {
  common::Json j;
  j["ok"] = r.ok;
  j["skipped"] = r.skipped;
  if (r.reason) j["reason"] = *r.reason;
  if (r.ops) j["ops"] = *r.ops;
  j["elapsed_s"] = common::round_half_even(r.elapsed_s, 2);
  if (r.note) j["note"] = *r.note;
  return j;
}

common::Json to_json(const RamRunSummary& s) {
  common::Json j;
  j["ok"] = s.ok;
  j["error"] = common::opt(s.error);
  j["coverage_percent"] = common::round_half_even(s.coverage_percent, 1);
  j["passes"] = s.passes;
  if (s.faults) {
    common::Json list = common::Json::array();
    for (const auto& f : *s.faults) list.push_back(f.as_dict());
    j["faults"] = std::move(list);
  }
  if (s.last_pattern) j["last_pattern"] = *s.last_pattern;
  if (s.detail) j["detail"] = *s.detail;
  if (s.stopped) j["stopped"] = *s.stopped;
  if (s.faults) {
    j["imc_stress"] = s.imc_stress ? to_json(*s.imc_stress) : common::Json(nullptr);
    j["pinned"] = s.pinned;
  }
  return j;
}

namespace detail {

std::vector<std::uint32_t> expected_address_slice(std::uint64_t start, std::size_t count) {
  std::vector<std::uint32_t> out(count);
  for (std::size_t k = 0; k < count; ++k) out[k] = address_word(start + k);
  return out;
}

std::vector<std::uint32_t> expected_address(std::size_t n) { return expected_address_slice(0, n); }

}  // namespace detail

}  // namespace orvo::engines
