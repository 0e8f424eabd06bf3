// The evidence of a run as it arrives: every status message of the workers and storage threads and
// every event of the display-driver and WHEA watchers is decoded once into the producers' own
// records and folded into `RunEvidence`, the record the verdicts and reports read. It also says
// what each arrival means for the run in progress: the event-log lines, a stop to request, a GPU
// worker restart. No Qt and no clock: the window owns one per run and feeds it on its UI thread;
// tests feed it the lines real workers wrote. Not thread-safe.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diskevents/records/hw_events.h"
#include "engines/records/status.h"
#include "verdict/run_records.h"

namespace orvo::verdict {

// What the window knows about the run when a message arrives.
struct RunContext {
  bool run_active = false;
  bool stopping = false;       // a stop is already under way
  std::string test_name{};     // as shown; compared upper-cased
  bool ram_continue = false;   // RAM hunt: pattern faults do not stop the run
  bool mats_continue = false;  // VRAM hunt: serious GPU alerts do not stop the run
  bool completo = false;       // a staged Completo run
};

// One event-log line; `journal` false keeps it out of the crash journal (the disk's phases).
// `progress` marks a worker's periodic frame: shown live, kept in the record only as its newest
// few and never in the journal's lines, so it cannot crowd out what the run itself logged.
struct LogLine {
  std::string text{};
  bool journal = true;
  bool progress = false;

  bool operator==(const LogLine&) const = default;
};

// What one arrival asks of the window, beyond the evidence it recorded.
struct Reaction {
  std::vector<LogLine> log{};
  std::optional<std::string> stop_reason{};     // request a stop with this reason
  std::optional<std::string> respawn_reason{};  // restart the GPU worker for this reason
  bool completo_advance = false;                // the Completo disk stage has its result
  // Index into `mats_cycles` of a scan cycle whose two report texts the window should save.
  std::optional<std::size_t> new_mats_cycle{};
};

// A storage benchmark phase as the log and the Completo panel name it ("gravação sequencial");
// an unknown phase by its own name, an empty one "disco".
std::string storage_phase_name(std::string_view phase);

class EvidenceAccumulator {
 public:
  // The number of GPU telemetry records kept (the newest).
  static constexpr std::size_t kTelemetryKept = 64;

  Reaction take(const engines::StatusMessage& msg, const RunContext& ctx);
  // A raw status-channel line; one that is no frame costs only itself.
  Reaction take_frame(std::string_view line, const RunContext& ctx);
  Reaction take_gpu_event(const diskevents::GpuWindowsEvent& event);
  Reaction take_whea_event(const diskevents::WheaEvent& event);
  // After a restart of the GPU worker for `reason` (restart number `n`, from 1).
  void gpu_worker_restarted(std::string_view reason, int n);
  // After the window saved a cycle's two texts: the cycle keeps the paths in their place.
  void mats_files_saved(std::size_t index, std::string report_path, std::string nanoreport_path);

  const RunEvidence& evidence() const { return evidence_; }
  RunEvidence& evidence() { return evidence_; }

 private:
  void add_error(std::string text);
  Reaction on_mats_report(const engines::StatusMessage& msg);
  Reaction on_gpu_alert(const engines::StatusMessage& msg, const RunContext& ctx);
  Reaction on_storage_progress(const engines::StatusMessage& msg);
  Reaction on_storage_result(const engines::StatusMessage& msg, const RunContext& ctx);
  Reaction on_ram_progress(const engines::StatusMessage& msg);
  Reaction on_ram_summary(const engines::StatusMessage& msg, const RunContext& ctx);
  Reaction on_error(const engines::StatusMessage& msg, const RunContext& ctx);

  RunEvidence evidence_{.work_done = false};
  std::string storage_log_phase_{};
  // The last phase each source reported, so a phase's own ticks count as progress.
  std::map<std::string, std::string> last_phase_{};
};

}  // namespace orvo::verdict
