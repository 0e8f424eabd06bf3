// The records the verdicts read: the evidence of a run (`RunEvidence`), which the window's
// accumulator builds as the run goes and a saved run report decodes into, and the input of the GPU
// verdict (`GpuVerdictInput`). Their members are the producers' own records; only what the window
// makes itself (RAM figures, restart timeline, stage results) is declared here. Readers never
// fail: unknown keys, values of the wrong kind and non-object list items are skipped. Plain
// values, no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "diskevents/records/benchmark_result.h"
#include "diskevents/records/bitlocker_volume.h"
#include "diskevents/records/hw_events.h"
#include "diskevents/records/nvme_queue_stats.h"
#include "diskevents/records/storage_device.h"
#include "engines/records/gpu_messages.h"
#include "engines/records/mats_cycle.h"
#include "engines/records/ram_consumers.h"
#include "engines/records/vram_allocation.h"

namespace orvo::verdict {

using common::Json;

// The run's evidence as the producers' own records: scan cycles, the pool's sizing record and the
// GPU alerts of the workers, the drives, benchmark and watcher events of the storage and event
// code. Only what the window itself makes is declared here.
using diskevents::BenchmarkResult;
using diskevents::BitLockerVolume;
using diskevents::GpuWindowsEvent;
using diskevents::NvmeQueueReport;
using diskevents::StorageDevice;
using diskevents::WheaEvent;
using engines::GpuAlert;
using engines::GpuAlertKind;
using engines::GpuTelemetry;
using engines::MatsCycle;
using engines::RamCloseResult;
using engines::RamConsumerSnapshot;
using engines::VramAllocation;

// Every member has an initializer, so a record can be built naming only the members it needs
// (`TdrTimelineEntry{.reason = "..."}`).

// The run's RAM figures, running maxima of the RAM workers' progress and summaries; a run starts
// from 0.0, 0, 0 and no pattern.
struct RamStats {
  double coverage_percent = 0.0;  // cumulative percent of the RAM target
  std::int64_t errors = 0;        // RAM pattern errors
  std::int64_t passes = 0;
  std::optional<std::string> last_pattern{};

  bool operator==(const RamStats&) const = default;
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

// Everything a run's workers, storage threads and event watchers reported, as the window's
// accumulator kept it and the run verdict, findings, fault locus, wording and reports read it; a
// saved run report reads into the same record.
struct RunEvidence {
  std::vector<std::string> errors{};
  RamStats ram_stress{};
  std::optional<RamConsumerSnapshot> ram_consumers{};  // the memory-hungry apps before the run
  std::optional<RamCloseResult> ram_consumers_closed{};
  std::vector<MatsCycle> mats_cycles{};
  // "não testada", "OK ({n} ciclo(s))" or "{errors} erros em {n} ciclo(s)"
  std::string mats_summary{};
  VramAllocation gpu_allocation{};            // no member set when no pool was sized
  std::vector<GpuTelemetry> gpu_telemetry{};  // the newest 64
  // The WebGPU worker's engine reports and 3D results, as sent.
  std::vector<Json> gpu_engine_reports{};
  std::vector<Json> gpu_graphics{};
  std::vector<GpuAlert> gpu_alerts{};
  std::vector<GpuWindowsEvent> gpu_windows_events{};
  std::vector<WheaEvent> whea_events{};
  std::vector<TdrTimelineEntry> gpu_tdr_timeline{};
  std::vector<StorageDevice> storage{};
  std::optional<BenchmarkResult> storage_benchmark{};
  std::vector<BitLockerVolume> bitlocker{};
  std::optional<NvmeQueueReport> storage_queue{};
  StageResults stage_results{};  // empty outside a Completo run
  std::optional<std::string> completo_overall{};
  // Whether any worker reported work of its test (a CPU frame or cycle, a RAM pass, a GPU phase,
  // scan cycle or engine result, a benchmark phase); known only to the accumulator of a live run,
  // so absent in a record read from a saved report and not written into one.
  std::optional<bool> work_done{};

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

// What an alert says: its message, or its kind when it has none.
std::string alert_text(const GpuAlert& alert);

// The GPU verdict's input from a run's evidence: `stopped` is the operator's stop, `run_mats` the
// VRAM scan setting.
GpuVerdictInput gpu_verdict_input_of(const RunEvidence& ev, bool stopped, bool run_mats,
                                     const GpuOptions& options = {});

// JSON forms. The run's evidence writes its members under their run-report keys, in that order
// (`completo_overall` only when set).
Json to_json(const RamStats& r);
Json to_json(const TdrTimelineEntry& e);
Json to_json(const StageResult& s);
Json to_json(const StageResults& s);
Json to_json(const GpuOptions& o);
Json to_json(const RunEvidence& e);
Json to_json(const GpuVerdictInput& in);

RamStats ram_stats_from_json(const Json& j);
TdrTimelineEntry tdr_timeline_entry_from_json(const Json& j);
StageResult stage_result_from_json(const Json& j);
StageResults stage_results_from_json(const Json& j);
GpuOptions gpu_options_from_json(const Json& j);
// Also reads a saved run report: when `mats_cycles` is empty or missing, the `cycles` of its
// `mats` object are taken; `storage` given as one object counts as a list of one; a
// `storage_benchmark` with none of `verify_ok`, `profile`, `smart_delta`, `verify_errors` and
// `sequential_write_mb_s` is no benchmark (the disk was not tested).
RunEvidence run_evidence_from_json(const Json& j);
// Also reads a saved run report: `mats_cycles` as above, and when `gpu_allocation` is empty or
// missing, the `allocation` of its `mats` object. `run_mats` reads as true unless it is false.
GpuVerdictInput gpu_verdict_input_from_json(const Json& j);

namespace detail {

// A value as the verdicts read an error text: texts as they are, null as the empty text, and
// anything else (numbers, truth values, lists, objects) as its JSON text.
std::string text_or_json(const Json& v);
// A list of texts; anything but a list gives none.
std::vector<std::string> texts_of(const Json* list);
// The whole part of a finite number (also when written as 3.0 or 2.7), absent otherwise.
std::optional<std::int64_t> count_of(const Json& j, std::string_view key);

}  // namespace detail
}  // namespace orvo::verdict
