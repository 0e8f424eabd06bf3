// What a finished run means. From the run's evidence it collects the hard failures (proof of a
// fault) and the inconclusive reasons (the run cannot prove health), and weighs them with the
// operator's stop and the GPU verdict into one result with its reasons. A second entry re-checks
// a result about to be shown or already saved, so that no run with hard evidence ever reads as
// passed. Pure policy: no state, no input or output; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "verdict/gpu_verdict.h"
#include "verdict/run_records.h"
#include "verdict/verdict_code.h"

namespace orvo::verdict {

struct VerdictResult {
  VerdictCode code{};
  std::vector<std::string> reasons{};

  bool operator==(const VerdictResult&) const = default;
};

// Portuguese reasons, each trimmed with inner white space collapsed, no repeats, in the order
// found.
std::vector<std::string> collect_hard_failures(const RunEvidence& run);
std::vector<std::string> collect_inconclusive_reasons(const RunEvidence& run);

// The run verdict at the end of a run. `errors` (the main window's list) joins the evidence's own
// error texts; only `verdict` and `reasons` of the GPU verdict are read.
VerdictResult compute_final_result(bool cancelled, const std::vector<std::string>& errors,
                                   const RunEvidence& payload,
                                   const std::optional<GpuVerdict>& gpu_verdict);

// Re-checks a result against a saved run report: a pass with hard evidence becomes "FAIL", a pass
// with only inconclusive reasons "INCONCLUSIVE"; any other result keeps its code (upper-cased,
// "FAIL" when empty or absent) and comes back with the hard failures found.
VerdictResult enforce_pass_integrity(const std::optional<std::string>& result,
                                     const RunEvidence& payload);
VerdictResult enforce_pass_integrity(const std::optional<std::string>& result,
                                     const Json& saved_report);

namespace detail {

// Trims each text, collapses its inner white space to one blank, drops empty texts and repeats.
std::vector<std::string> uniq(const std::vector<std::string>& texts);
// The run verdict's soft GPU test, wider than the classifier alone.
bool is_incomplete_gpu(std::string_view text);
// Some stage did its work (passed, failed or came out incomplete); skipped, pending and running
// stages prove nothing.
bool any_stage_ran(const StageResults& stages);
// Drive-inventory failures are hard only when the run tested a disk.
bool disk_inventory_hard_applies(const RunEvidence& run);

}  // namespace detail
}  // namespace orvo::verdict
