// The records the verdicts read: the evidence of a finished run (`RunEvidence`) and the input of
// the GPU verdict (`GpuVerdictInput`), each holding only the members a verdict looks at. The
// records of other subsystems that they carry (scan cycles, pool sizing, alerts, events, drives,
// benchmark) appear here reduced to the fields the verdicts read; their JSON keys are the full
// records' keys, so the readers take the main window's evidence and a saved run report alike.
// Readers never fail: unknown keys, values of the wrong kind and non-object list items are
// skipped. Plain values, no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace orvo::verdict {

using common::Json;

// Every member has an initializer, so a record can be built naming only the members it needs
// (`BenchmarkResult{.verify_ok = false}`).

// The run's RAM figures, running maxima of the RAM workers' progress and summaries; a run starts
// from 0.0, 0, 0 and no pattern.
struct RamStats {
  double coverage_percent = 0.0;  // cumulative percent of the RAM target
  std::int64_t errors = 0;        // RAM pattern errors
  std::int64_t passes = 0;
  std::optional<std::string> last_pattern{};

  bool operator==(const RamStats&) const = default;
};

// The sizing record of a VRAM pool, or its copy inside a scan cycle (which adds `tested_mb` and,
// from an engine that could not run every pattern, `skipped_patterns`).
struct VramAllocation {
  std::optional<double> allocated_mb{};
  std::optional<double> coverage_of_target_pct{};
  std::optional<std::string> profile{};
  std::optional<double> tested_mb{};
  std::vector<std::string> skipped_patterns{};

  bool operator==(const VramAllocation&) const = default;
};

// One VRAM scan cycle.
struct MatsCycle {
  std::optional<double> tested_mb{};
  std::int64_t total_errors = 0;  // absent reads as 0
  VramAllocation allocation{};

  bool operator==(const MatsCycle&) const = default;
};

// One GPU alert of the run; `kind` is a GPU alert kind ("mats_errors", "graphics_warn", ...).
struct GpuAlert {
  std::string kind{};
  std::string message{};

  bool operator==(const GpuAlert&) const = default;
};

// One display-driver event seen during the run; `kind` is "xid", "tdr", "reset" or "other".
struct GpuWindowsEvent {
  std::string kind{};

  bool operator==(const GpuWindowsEvent&) const = default;
};

// One hardware-error (WHEA) event seen during the run; `kind` is "corrected", "uncorrectable",
// "fatal" or "other".
struct WheaEvent {
  std::optional<std::int64_t> id{};
  std::string kind{};

  bool operator==(const WheaEvent&) const = default;
};

// One restart of the GPU worker after a display-driver reset or a worker death.
struct TdrTimelineEntry {
  std::string time{};  // local HH:MM:SS
  std::string reason{};
  std::int64_t resume = 0;  // restart number, from 1
  std::int64_t max = 0;     // restart budget
  double elapsed_s = 0.0;

  bool operator==(const TdrTimelineEntry&) const = default;
};

// One physical drive. `available_spare_percent` is also read from the older key
// `available_spare`; a spare given as text is no number and stays absent.
struct StorageDevice {
  std::optional<std::string> model{};
  std::optional<std::string> name{};
  std::optional<bool> smart_passed{};
  std::optional<double> available_spare_percent{};

  bool operator==(const StorageDevice&) const = default;
};

// SMART counters compared before and after the benchmark.
struct SmartDelta {
  std::optional<std::int64_t> hard_count{};
  std::optional<std::int64_t> count{};
  std::optional<std::int64_t> warning_count{};

  // `hard_count`, else `count`, else 0.
  std::int64_t hard() const { return hard_count.value_or(count.value_or(0)); }
  bool operator==(const SmartDelta&) const = default;
};

// The outcome of the drive's own short self-test during the benchmark.
struct SelfTestRunResult {
  std::optional<bool> this_run{};
  std::optional<bool> failed{};
  std::optional<bool> stopped{};
  std::optional<bool> timeout{};
  std::optional<std::string> message{};

  bool failed_this_run() const { return failed == true && this_run == true; }
  bool operator==(const SelfTestRunResult&) const = default;
};

// The drive's SMART logs read around the benchmark.
struct SmartDiag {
  std::optional<std::int64_t> selftest_fail_count{};

  bool operator==(const SmartDiag&) const = default;
};

// One volume benchmark.
struct BenchmarkResult {
  std::optional<double> sequential_write_mb_s{};
  std::optional<std::string> profile{};
  std::optional<std::int64_t> verify_errors{};
  std::optional<bool> verify_ok{};
  std::optional<SmartDelta> smart_delta{};
  std::optional<SelfTestRunResult> firmware_self_test{};
  std::optional<SmartDiag> smart_diag{};

  bool operator==(const BenchmarkResult&) const = default;
};

// The outcome of one Completo stage: `status` is "pending", "running", "pass", "fail",
// "incomplete" or "skip"; `detail` holds at most 120 characters.
struct StageResult {
  std::string status{};
  std::string detail{};

  bool operator==(const StageResult&) const = default;
};

// Stage name ("CPU", "RAM", "GPU", "DISCO") to its result, in stage order.
using StageResults = std::vector<std::pair<std::string, StageResult>>;

// The GPU run options, as far as the verdicts read them.
struct GpuOptions {
  std::optional<std::string> profile{};  // "complete", "vram" or "hunt"

  bool operator==(const GpuOptions&) const = default;
};

// What the main window hands to the run verdict at the end of a run; a saved run report reads
// into the same record. Members that no verdict reads (`ram_consumers`, `ram_consumers_closed`,
// `bitlocker`, `completo_overall`) are not kept.
struct RunEvidence {
  std::vector<std::string> errors{};
  RamStats ram_stress{};
  std::vector<MatsCycle> mats_cycles{};
  // "não testada", "OK ({n} ciclo(s))" or "{errors} erros em {n} ciclo(s)"
  std::string mats_summary{};
  VramAllocation gpu_allocation{};
  std::vector<GpuAlert> gpu_alerts{};
  std::vector<GpuWindowsEvent> gpu_windows_events{};
  std::vector<WheaEvent> whea_events{};
  std::vector<TdrTimelineEntry> gpu_tdr_timeline{};
  std::vector<StorageDevice> storage{};
  std::optional<BenchmarkResult> storage_benchmark{};
  StageResults stage_results{};  // empty outside a Completo run

  bool operator==(const RunEvidence&) const = default;
};

// What the main window hands to the GPU verdict at the end of a run or of the Completo GPU stage
// (`gpu_engine_reports`, which the verdict does not read, is not kept).
struct GpuVerdictInput {
  bool interrupted = false;
  bool operator_stop = false;
  std::vector<std::string> errors{};  // every error text of the run so far
  std::vector<MatsCycle> mats_cycles{};
  std::vector<GpuAlert> gpu_alerts{};
  std::vector<GpuWindowsEvent> gpu_windows_events{};
  VramAllocation gpu_allocation{};
  GpuOptions gpu_profile{};
  bool run_mats = true;  // the VRAM scan setting was on
  // A profile name at the top level of a saved record: the last source of the profile.
  std::optional<std::string> profile{};

  bool operator==(const GpuVerdictInput&) const = default;
};

// JSON forms, keys in the order of the full records. Members that are absent are left out of the
// reduced foreign records (so a reduced record never claims a value it did not have); the
// verdicts' own records write every key.
Json to_json(const RamStats& r);
Json to_json(const VramAllocation& a);
Json to_json(const MatsCycle& c);
Json to_json(const GpuAlert& a);
Json to_json(const GpuWindowsEvent& e);
Json to_json(const WheaEvent& e);
Json to_json(const TdrTimelineEntry& e);
Json to_json(const StorageDevice& d);
Json to_json(const BenchmarkResult& b);
Json to_json(const StageResult& s);
Json to_json(const StageResults& s);
Json to_json(const GpuOptions& o);
Json to_json(const RunEvidence& e);
Json to_json(const GpuVerdictInput& in);

RamStats ram_stats_from_json(const Json& j);
VramAllocation vram_allocation_from_json(const Json& j);
MatsCycle mats_cycle_from_json(const Json& j);
GpuAlert gpu_alert_from_json(const Json& j);
GpuWindowsEvent gpu_windows_event_from_json(const Json& j);
WheaEvent whea_event_from_json(const Json& j);
TdrTimelineEntry tdr_timeline_entry_from_json(const Json& j);
StorageDevice storage_device_from_json(const Json& j);
// Absent unless `j` is an object.
std::optional<BenchmarkResult> benchmark_result_from_json(const Json& j);
StageResult stage_result_from_json(const Json& j);
StageResults stage_results_from_json(const Json& j);
GpuOptions gpu_options_from_json(const Json& j);
// Also reads a saved run report: when `mats_cycles` is empty or missing, the `cycles` of its
// `mats` object are taken; `storage` given as one object counts as a list of one.
RunEvidence run_evidence_from_json(const Json& j);
// Also reads a saved run report: `mats_cycles` as above, and when `gpu_allocation` is empty or
// missing, the `allocation` of its `mats` object. `run_mats` reads as true unless it is false.
GpuVerdictInput gpu_verdict_input_from_json(const Json& j);

namespace detail {

// An error text as the verdicts see it: texts stay, other scalars become their JSON text, and
// null becomes the empty text.
std::string text_of(const Json& v);
// A list of texts; anything but a list gives none.
std::vector<std::string> texts_of(const Json* list);
// The whole part of a finite number (also when written as 3.0 or 2.7), absent otherwise.
std::optional<std::int64_t> count_of(const Json& j, std::string_view key);

}  // namespace detail
}  // namespace orvo::verdict
