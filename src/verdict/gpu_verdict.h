// The GPU verdict of a run: whether the video memory was proven sound, proven faulty, or not
// covered well enough to say, weighed from the VRAM scan cycles, the GPU alerts, the
// display-driver events, the run's error texts, the pool's size and coverage and the GPU profile.
// Pure policy: no state, no input or output; safe from any thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "verdict/run_records.h"
#include "verdict/verdict_code.h"

namespace orvo::verdict {

// GPU alert kinds that fail the verdict; "graphics_fail" fails it only when the VRAM scan did not
// run clean.
inline constexpr std::array<GpuAlertKind, 6> SERIOUS_ALERT_KINDS = {
    GpuAlertKind::inject,      GpuAlertKind::pcie_fail,   GpuAlertKind::vram_hold,
    GpuAlertKind::compute_nan, GpuAlertKind::mats_errors, GpuAlertKind::compute_fail};
// Display-driver event kinds that prove a reset of the GPU.
inline constexpr std::array<diskevents::GpuEventKind, 3> SERIOUS_EVENT_KINDS = {
    diskevents::GpuEventKind::tdr, diskevents::GpuEventKind::xid, diskevents::GpuEventKind::reset};

// Whether value is in list (the kind lists above).
template <typename T>
bool is_one_of(const T& value, const auto& list) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The GPU verdict, kept in the run report as `gpu_verdict`.
struct GpuVerdict {
  VerdictCode verdict{};
  std::string label{};  // "PASSOU", "FALHOU", "INCONCLUSIVO" or "INTERROMPIDO"
  std::vector<std::string> reasons{};
  std::string profile{};                // after folding "quick" and "burn", lower case
  double coverage_of_target_pct = 0.0;  // the pool's coverage of its VRAM target; 0 when unknown
  std::int64_t min_coverage_pct = 70;   // the profile's minimum, 70 or 55
  std::int64_t allocated_mb = 0;
  std::int64_t tested_mb = 0;
  std::int64_t mats_errors = 0;
  std::int64_t serious_alerts = 0;
  std::int64_t serious_events = 0;

  bool operator==(const GpuVerdict&) const = default;
};

Json to_json(const GpuVerdict& v);
// Tolerant reader for a verdict kept in a saved report; absent unless `j` is an object.
std::optional<GpuVerdict> gpu_verdict_from_json(const Json& j);

GpuVerdict evaluate_gpu_verdict(const GpuVerdictInput& in);

// Folds a GPU verdict into a result text (kept for readers of older results; the run verdict
// weighs the GPU verdict itself).
std::string merge_result_string(std::string_view base, const std::optional<GpuVerdict>& gpu);

namespace detail {

// The profile name after folding: lower case, "quick" -> "complete", "burn" -> "hunt".
std::string fold_gpu_profile(std::string_view name);
// The smallest covered share of the VRAM target a profile needs, as a whole percentage.
std::int64_t min_target_coverage_pct(std::string_view folded_profile);
// A figure in MB as the whole number the verdicts show (nearest, an exact half to even).
std::int64_t whole_mb(double mb);

}  // namespace detail
}  // namespace orvo::verdict
