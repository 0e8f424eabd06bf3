// Ending a run: the stop request and its wait (a chain of short timer steps, so the window stays
// responsive while workers end, are terminated and killed), and the finish that settles the
// result, writes the report and hands the outcome on. A run is finished exactly once, whichever
// way its end comes.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <exception>

#include "common/text.h"
#include "verdict/completo_stages.h"
#include "verdict/error_match.h"
#include "verdict/run_verdict.h"
#include "window/kit/settings_profiles.h"
#include "window/run/run_report.h"
#include "window/run/run_stop.h"
#include "window/run/run_tracking.h"
#include "window/shell/main_window.h"

namespace orvo::window {

namespace {

// stop_test compares its reason with this text: only an exact match marks the run as cancelled, so
// whoever stops a run for the operator must pass these very words.
constexpr std::string_view OPERATOR_STOP = "Interrompido pelo operador";
constexpr int kResultWindowDelayMs = 50;
// Longer than kResultWindowDelayMs and counted from the same moment, so the offer comes after the
// result window (800 ms against 50 ms).
constexpr int kParkedUpdateDelayMs = 800;

// Asks each worker in turn even after one was found alive, because running() stands on the left of
// the ||. A run with no worker set counts as having none alive.
bool any_alive(const RunState& run) {
  bool alive = false;
  if (run.processes) {
    run.processes->for_each([&](platform::WorkerProcess& p) { alive = p.running() || alive; });
  }
  return alive;
}

}  // namespace

// The first call records the reason, signals the stop event and starts the timed wait. A second
// call during that wait kills the workers and goes to the finish. With no run, or once the finish
// has begun, a call does nothing.
void OrvoStressApp::stop_test(const std::string& reason) {
  if (run_->running && run_->stopping && !run_->finishing) {
    append_event("PARAR forçado (segunda vez)");
    kill_stress_processes(true);
    // The stop event's address serves as the run's identity. It is only compared, never
    // dereferenced, so a timer step that fires after another run has replaced the event does
    // nothing.
    const auto* run_token = run_->stop_event.get();
    scheduler_->post(kFinishAfterForcedStopMs, [this, run_token] {
      if (run_->stop_event.get() == run_token) finish_test();
    });
    return;
  }
  if (!run_->running || run_->stopping) return;
  // Only the first reason counts, since a forced stop returned above: a thermal stop followed by
  // the operator's press leaves cancelled false.
  if (reason == OPERATOR_STOP) run_->cancelled = true;
  // A staged run that ends neither between two stages nor after its last one is an abort. An
  // exception there must not keep the workers from being told to stop.
  if (run_->completo.staged && !run_->completo.advancing &&
      !reason.starts_with("Completo: todas")) {
    try {
      completo_on_abort(reason);
    } catch (...) {
    }
  }
  run_->stopping = true;
  run_->stop_reason = reason;
  // Every limit in wait_for_workers is measured from this time.
  run_->stop_requested_at_ms = scheduler_->now_ms();
  status_var_.set("PARANDO");
  if (run_->stop_event) run_->stop_event->set();
  append_event(reason);
  const auto* run_token = run_->stop_event.get();
  scheduler_->post(kStopFirstStepMs, [this, run_token] {
    if (run_->stop_event.get() == run_token) wait_for_workers();
  });
}

// One step of the wait: it either posts itself again or falls through to post the finish, so it
// never blocks for the workers.
void OrvoStressApp::wait_for_workers() {
  // A forced stop may have finished the run while this wait was under way.
  if (!run_->running || !run_->stopping || run_->finishing) return;
  const auto* run_token = run_->stop_event.get();
  auto again = [this, run_token] {
    scheduler_->post(kStopStepMs, [this, run_token] {
      if (run_->stop_event.get() == run_token) wait_for_workers();
    });
  };
  const std::int64_t since = scheduler_->now_ms() - run_->stop_requested_at_ms;
  const bool gpu = run_->gpu_test_active;
  // For a CPU run the workers are left alone until 2500 ms, terminated from then on, killed from
  // 3500 ms and given up on at 8000 ms. A GPU run has 12000, 13000 and 20000 ms instead.
  const WorkerStep step = worker_step(since, any_alive(*run_), gpu);
  if (step.terminate) {
    kill_stress_processes(step.hard);
    if (!step.last_kill && any_alive(*run_)) return again();
    if (step.last_kill && any_alive(*run_)) {
      append_event("Workers ainda vivos — kill forçado");
      kill_stress_processes(true);
    }
  } else if (any_alive(*run_)) {
    return again();
  }
  // Reached once no worker is alive or the last kill is done. The limit counts from the stop
  // request, not from the workers' end, so a slow end of the workers leaves the threads less time.
  if (run_->wait_storage_threads && since < kStorageWaitMs) {
    bool done = false;
    try {
      done = run_->wait_storage_threads(std::chrono::milliseconds(kStorageJoinMs));
    } catch (...) {
      // A wait that throws is taken as finished and not tried again.
      done = true;
    }
    if (!done) return again();
  }
  run_->wait_storage_threads = nullptr;  // threads still alive are left to end with the run
  status_var_.set("FINALIZANDO");
  // finishing is still false during this delay, so a second stop can post its own finish; the
  // guard in finish_test lets only the first one through.
  scheduler_->post(kFinishAfterWaitMs, [this, run_token] {
    if (run_->stop_event.get() == run_token) finish_test();
  });
}

// The order matters: workers are killed and events drained before the evidence is judged, the
// verdict is settled before the report is written, and the run's flags are cleared only after
// that.
void OrvoStressApp::finish_test() {
  if (run_->finishing || !run_->running) return;
  run_->finishing = true;
  run_->workers_ready = false;
  kill_stress_processes(true);
  status_var_.set("FINALIZANDO");
  const double elapsed = std::max<double>(
      0.0, static_cast<double>(scheduler_->now_ms() - run_->started_at_ms) / 1000.0);

  drain_gpu_events();
  drain_whea_events();
  // The exchange empties the field first, so the run no longer holds the watcher even if stop()
  // throws.
  if (auto watcher = std::exchange(run_->gpu_watcher, nullptr)) {
    try {
      watcher->stop();
    } catch (...) {
    }
  }
  if (auto watcher = std::exchange(run_->whea_watcher, nullptr)) {
    try {
      watcher->stop();
    } catch (...) {
    }
  }
  if (storage_threads_) storage_threads_->end_run();  // the run's SMART watch ends

  // ev refers to the run's own evidence, so there must be one, even an empty one, before it is
  // taken.
  if (!run_->evidence) run_->evidence = std::make_shared<verdict::EvidenceAccumulator>();
  verdict::RunEvidence& ev = run_->evidence->evidence();
  const verdict::GpuOptions gpu_profile = verdict::gpu_options_from_json(gpu_options(settings_));
  // Scan cycles or a VRAM allocation call for a GPU verdict even when no GPU test is active;
  // otherwise an earlier verdict is cleared.
  if (run_->gpu_test_active || !ev.mats_cycles.empty() ||
      ev.gpu_allocation != engines::VramAllocation{}) {
    run_->gpu_verdict = verdict::evaluate_gpu_verdict(
        verdict::gpu_verdict_input_of(ev, run_->cancelled, settings_.mats_var.get(), gpu_profile));
  } else {
    run_->gpu_verdict.reset();
  }

  // A copy, so nothing the run still changes reaches the verdict.
  verdict::RunEvidence payload = ev;
  if (ram_consumers_snapshot && !ram_consumers_snapshot->top.empty()) {
    payload.ram_consumers = ram_consumers_snapshot;
  }
  if (ram_consumers_closed &&
      !(ram_consumers_closed->closed.empty() && ram_consumers_closed->failed.empty())) {
    payload.ram_consumers_closed = close_result_of(*ram_consumers_closed);
  }
  const verdict::StageResults& stages = run_->completo.results;
  if (!stages.empty()) {
    const verdict::VerdictCode staged = verdict::overall_from_stages(stages);
    if (staged == "FAIL") {
      for (const auto& [stage, r] : stages) {
        if (common::to_lower(r.status) != verdict::STAGE_FAIL) continue;
        // A failed stage "GPU" without detail becomes "Completo/GPU: falha"; a text already in the
        // list is not added twice.
        const std::string text =
            fmt::format("Completo/{}: {}", stage, r.detail.empty() ? "falha" : r.detail);
        if (std::find(ev.errors.begin(), ev.errors.end(), text) == ev.errors.end()) {
          ev.errors.push_back(text);
        }
      }
      // The payload was copied before these errors were added, so it needs them again.
      payload.errors = ev.errors;
    }
    ev.stage_results = stages;
    ev.completo_overall = staged;
    payload.stage_results = stages;
    payload.completo_overall = staged;
  }
  verdict::VerdictResult verdict =
      verdict::compute_final_result(run_->cancelled, ev.errors, payload, run_->gpu_verdict);
  if (!stages.empty()) {
    try {
      // If this throws, the verdict computed above stands.
      verdict = verdict::reconcile_staged_verdict(verdict.code, verdict.reasons, stages);
    } catch (...) {
    }
  }
  std::string result = verdict.code;
  // The reasons of a failure join the run's errors before save_report is called, except duplicates
  // and those that only tell of an incomplete GPU test.
  if (result == "FAIL") {
    for (const auto& reason : verdict.reasons) {
      if (std::find(ev.errors.begin(), ev.errors.end(), reason) != ev.errors.end()) continue;
      if (verdict::looks_like_soft_incomplete_gpu(reason)) continue;
      ev.errors.push_back(reason);
    }
  }

  // Saving can change the result: a PASS with hard evidence against it comes back as FAIL.
  // Everything below must use the settled value; path is empty when nothing could be written.
  auto [path, settled] = save_report(elapsed, result);
  result = settled;
  run_->report_path = path;

  // The run is over, whether or not its report could be written.
  run_->running = false;
  run_->stopping = false;
  run_->finishing = false;
  run_->gpu_test_active = false;
  // A new set replaces the old one, so anyone still sharing the old set can read how its workers
  // ended.
  run_->processes = std::make_shared<RunWorkers>();
  run_->gpu_process = nullptr;
  run_->completo.staged = false;
  run_->completo.advancing = false;
  completo_refresh_ui(100.0);
  keep_system_awake(false);
  sync_start_button();
  stop_button_->setEnabled(false);
  lock_tabs(false);
  refresh_selection();

  const ResultChip chip = result_chip(result);
  status_var_.set(std::string(chip.text));
  const std::string shown = mmss(elapsed);
  timer_var_.set(shown);
  if (timer_hint_) timer_hint_->setText(QString::fromStdString(shown + " decorrido  ·  concluído"));
  progress_var_.set(100.0);
  append_event(
      fmt::format("Resultado {} — {}", result,
                  path ? path->filename().string() : std::string("(relatório não salvo)")));
  // A failing journal must not keep the result window from opening.
  try {
    if (services_.journal_end) services_.journal_end(result);
  } catch (...) {
  }
  // A window closed during the run goes once the report is written; nothing more opens.
  if (close_after_run_) return;
  FinishedRun finished{result, elapsed, run_->test_name, path};
  // The step carries this run's record and outcome with it, so it does not depend on what run_
  // points to by then.
  scheduler_->post(kResultWindowDelayMs,
                   [this, record = run_, finished] { show_result_popup(record, finished); });
  // An update found during the run is offered now; a run started meanwhile parks it again.
  if (pending_update_info_) {
    scheduler_->post(kParkedUpdateDelayMs, [this] {
      try {
        offer_parked_update();
      } catch (const std::exception& e) {
        append_event(std::string("Update: falha ao oferecer update pendente — ") + e.what());
      }
    });
  }
}

}  // namespace orvo::window
