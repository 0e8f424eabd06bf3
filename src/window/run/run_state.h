// The record of one run: its workers, stop signal and status queue, its evidence, stage results,
// scan files, errors and event lines, its report and the fields of its run messages. UI thread
// only.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/json.h"
#include "diskevents/hw_event_watcher.h"
#include "engines/gpu_worker.h"
#include "engines/stress_workers.h"
#include "platform/worker_process.h"
#include "verdict/diagnostics.h"
#include "verdict/evidence_accumulator.h"
#include "verdict/gpu_verdict.h"
#include "verdict/result_wording.h"
#include "window/handoff/run_handoff.h"
#include "window/run/completo_stage.h"
#include "window/run/event_log.h"
#include "window/run/run_start.h"
#include "window/run/worker_spawner.h"
#include "window/run/worker_watch.h"

namespace orvo::window {

// A finished run as the result window gets it.
struct FinishedRun {
  std::string result;
  double elapsed_s = 0;
  std::string test_name;
  std::optional<std::filesystem::path> report_path;  // none when the report could not be written
  // The verdict sheet, else the printed report, once the report thread has written it.
  std::optional<std::filesystem::path> pdf{};
  // Those of the saved report (an unreadable one gives an empty record's).
  std::vector<verdict::Finding> findings{};
  verdict::ResultExtras extras{};
};

// One run, all of it: made new when a run starts (Iniciar) and handed whole to its finish. The
// window holds the current run's; a late hand-back of an earlier run (its report rendering, its
// END message) keeps that run's record and writes there, never into the current one. UI thread
// only, like the window that holds it.
struct RunState {
  bool running = false;
  bool stopping = false;
  bool closing = false;
  bool cancelled = false;
  std::string test_name;

  std::shared_ptr<platform::StopSignal> stop_event;
  std::shared_ptr<engines::StatusQueue> status_queue;
  std::shared_ptr<RunWorkers> processes;
  std::int64_t started_at_ms = 0;  // on the scheduler's clock
  int duration_seconds = 0;
  bool workers_ready = false;
  bool gpu_test_active = false;
  bool hard_stress_phase_active = false;
  bool gpu_mats_hold_active = false;
  // The GPU worker's last phase as it named it, for the status chip past the duration.
  std::string gpu_phase_label;
  std::string gpu_phase_detail;
  int gpu_resume_count = 0;
  int thermal_over_streak = 0;
  std::optional<bool> ac_plugged_last;
  std::optional<common::Json> gpu_worker_args;
  std::string gpu_worker_kind{engines::kGpuWorkerKind};
  platform::WorkerProcess* gpu_process = nullptr;  // owned by processes
  std::optional<std::string> stop_reason;
  std::int64_t stop_requested_at_ms = 0;
  bool finishing = false;
  // Joins the window's storage threads for at most the given time; true when none is left
  // alive. Empty: the run has none.
  std::function<bool(std::chrono::milliseconds)> wait_storage_threads;
  std::optional<std::string> run_id;  // of the run-start message, when one was sent
  // Memory workers that ended with a clean summary, by source.
  std::set<std::string> ram_clean_sources;
  // The CPU and memory workers of the run (of the stage, in a Completo run): dead or hung ones.
  WorkerWatch worker_watch;
  std::shared_ptr<diskevents::HwEventWatcher<diskevents::GpuWindowsEvent>> gpu_watcher;
  std::shared_ptr<diskevents::HwEventWatcher<diskevents::WheaEvent>> whea_watcher;
  std::vector<common::Json> samples;
  std::optional<std::string> storage_volume;
  CompletoState completo;

  // The evidence the run's messages and watchers build; made when the run starts.
  std::shared_ptr<verdict::EvidenceAccumulator> evidence;
  // The run's event lines (the report's `events`), from its start on.
  EventLines events;
  std::vector<common::Json> throttling_events;
  std::optional<common::Json> storage_primary;  // the drive followed live
  // The VRAM scan files last saved: their paths and the cycles so far.
  common::Json mats_files = common::Json::object();
  std::optional<verdict::GpuVerdict> gpu_verdict;
  std::optional<std::filesystem::path> report_path;
  // What the result window shows of the run's report (its path set once written).
  FinishedRun saved_view;
  // The samples inside the run's finished report; the report thread never writes them.
  std::shared_ptr<const std::vector<common::Json>> finished_samples;
  // What ties the run's START message to its END.
  DeliveryHandoff handoff;
};

}  // namespace orvo::window
