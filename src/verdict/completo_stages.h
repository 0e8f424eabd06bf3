// The staged full test: its stage order, the rule that judges one finished stage from the run's
// evidence, the fold of the four stage outcomes into one staged verdict, and the step that brings
// the run verdict into line with it (a run whose stages only came out incomplete is not reported
// as failed). Pure policy: no state, no input or output; the main window owns the stage results
// of the running test and calls these from its UI thread, but any thread may.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "verdict/gpu_verdict.h"
#include "verdict/run_records.h"
#include "verdict/run_verdict.h"
#include "verdict/verdict_code.h"

namespace orvo::verdict {

// The stage names in run order.
inline constexpr std::array<std::string_view, 4> STAGES = {"CPU", "RAM", "GPU", "DISCO"};

// The status of one stage as lower-case text (`StageResult::status`).
using StageStatus = std::string;

inline constexpr std::string_view STAGE_PENDING = "pending";
inline constexpr std::string_view STAGE_RUNNING = "running";  // detail "Em execução…"
inline constexpr std::string_view STAGE_PASS = "pass";
inline constexpr std::string_view STAGE_FAIL = "fail";
inline constexpr std::string_view STAGE_INCOMPLETE = "incomplete";
inline constexpr std::string_view STAGE_SKIP = "skip";  // detail "Não executado"

// A stage detail never holds more characters than this.
inline constexpr std::size_t STAGE_DETAIL_MAX_CHARS = 120;

// Stage name to status text, in the order of the results.
using StageStatuses = std::vector<std::pair<std::string, StageStatus>>;

// What the stage rule reads of the run when a stage ends.
struct StageEvidence {
  std::vector<std::string> errors{};  // every error text of the run so far
  std::optional<RamStats> ram_stats{};
  std::optional<BenchmarkResult> storage_result{};
  std::optional<GpuVerdict> gpu_verdict{};
  // The error list as it was when the stage began: only texts not in it speak for this stage.
  std::vector<std::string> stage_errors_snapshot{};
};

// The four stages, each ("pending", "").
StageResults empty_stage_results();

// Each stage's status; an empty status reads "pending".
StageStatuses statuses_from_results(const StageResults& results);

// Judges a finished stage (name in any letter case): "pass", "fail" or "incomplete" with a detail
// of at most 120 characters. A name outside the four passes with "Etapa concluída".
StageResult evaluate_stage(std::string_view name, const StageEvidence& evidence);

// "FAIL" when a stage failed, "INCONCLUSIVE" when one is pending, running or incomplete or when no
// stage ran at all (every one skipped), else "PASS" (a skipped stage beside stages that ran counts
// as done; no stages at all, a run that was no Completo, is a pass).
VerdictCode overall_from_stages(const StageResults& results);

// Brings the run verdict into line with the staged verdict: a failure made only of incomplete
// stages becomes inconclusive, a failure made only of soft texts with every stage passed becomes a
// pass, a pass with an incomplete stage becomes inconclusive. Everything else is returned as given.
VerdictResult reconcile_staged_verdict(const VerdictCode& result,
                                       const std::vector<std::string>& reasons,
                                       const StageResults& results);

namespace detail {

// Coverage of the RAM target, in percent, below which the RAM stage cannot pass.
inline constexpr double RAM_MIN_COVERAGE_PCT = 15.0;

// The error texts that appeared since the stage began; a text present at the start is never
// fresh, even when it was added again.
std::vector<std::string> fresh_texts(const std::vector<std::string>& errors,
                                     const std::vector<std::string>& snapshot);

}  // namespace detail
}  // namespace orvo::verdict
