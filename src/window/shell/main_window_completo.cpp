// The staged full test: CPU, RAM and GPU each run their workers for a share of the run under a
// stop signal of their own, the disk stage runs the volume benchmark until its result; each stage
// is judged when it ends, and its workers are ended and reaped before the next one starts, so no
// stage's load ever overlaps the next. The SMART watch follows the whole run. UI thread, except
// the spawner and the storage threads, which get values and report through the run's queue.
#include <fmt/format.h>

#include <QPointer>
#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "common/text.h"
#include "diskevents/storage.h"
#include "window/kit/settings_profiles.h"
#include "window/run/dispatcher.h"
#include "window/run/run_start.h"
#include "window/run/run_stop.h"
#include "window/run/run_tracking.h"
#include "window/shell/main_window.h"

namespace orvo::window {

namespace {

// Counted in ticks in a row, not seconds: hot, hot, cool, hot leaves the streak at 1, because a
// tick under the limits puts it back to 0.
constexpr int kThermalStreakStop = 3;

// Polls with a zero wait, so it does not block the UI thread. The wait stands first in the "or" so
// that each worker is polled even after a live one was found. A missing or empty set also gives
// false: a caller that means "they have all ended" must first check that there were workers.
bool any_stage_worker_alive(const RunState& run) {
  bool alive = false;
  if (run.processes) {
    run.processes->for_each([&](platform::WorkerProcess& p) {
      alive = !p.wait(std::chrono::milliseconds(0)) || alive;
    });
  }
  return alive;
}

// Alert kinds outside this list do not count as a failure, and a cycle without a total counts as 0
// errors. completo_track_tick uses the answer to word the early end of a stage.
bool gpu_failure_recorded(const verdict::RunEvidence& ev) {
  const bool scan = std::any_of(ev.mats_cycles.begin(), ev.mats_cycles.end(),
                                [](const auto& c) { return c.total_errors.value_or(0) > 0; });
  const bool alert = std::any_of(ev.gpu_alerts.begin(), ev.gpu_alerts.end(), [](const auto& a) {
    const std::string_view k = engines::gpu_alert_kind_name(a.kind);
    return k == "pcie_fail" || k == "vram_hold" || k == "compute_nan" || k == "mats_errors" ||
           k == "compute_fail" || k == "graphics_fail";
  });
  return scan || alert;
}

// Keeps one copy of each text, compared exactly, so a condition seen again on later ticks does not
// fill the report.
void add_error(verdict::RunEvidence& ev, const std::string& text) {
  if (std::find(ev.errors.begin(), ev.errors.end(), text) == ev.errors.end()) {
    ev.errors.push_back(text);
  }
}

}  // namespace

// All that can refuse the start (GPU, thermal confirmation, volume, RAM target) comes before
// reset_run, so a refused start leaves the previous run's state in place.
void OrvoStressApp::start_completo_staged() {
  if (run_->running) return;
  for (const char* key : {"COMPLETO", "CPU", "MEMÓRIA", "GPU", "ARMAZENAMENTO"}) {
    // A panel that cannot be built does not stop the start here. If it is the storage panel,
    // built_panel gives null below and the start is refused for want of a volume.
    try {
      ensure_panel(key);
    } catch (...) {
    }
  }
  auto refuse = [this](const Refusal& r) {
    services_.dialogs->warning(this, std::string(r.title), std::string(r.text));
  };
  // The GPUs are listed again when none are known yet; a listing that throws counts as no GPU.
  if (gpus_.empty() && services_.list_gpus) {
    try {
      gpus_ = services_.list_gpus();
    } catch (...) {
      gpus_.clear();
    }
  }
  if (gpus_.empty()) return refuse(NO_OPENCL_GPU);
  // The answer comes through a callback, so another run may have begun meanwhile: running is
  // checked again inside it. The refuse helper is captured by copy because this call may have
  // returned by then.
  confirm_cpu_thermal_ready([this, refuse](bool go) {
    if (!go || run_->running) return;
    BaseTestPanel* disk = built_panel("ARMAZENAMENTO");
    std::optional<std::string> volume = disk ? disk->selected_volume() : std::nullopt;
    if (!volume) return refuse(NO_VOLUME);
    std::uint64_t ram_target = 0;
    // With no service, or one that throws, the target stays 0 and is held against the minimum like
    // any other value.
    try {
      if (services_.ram_target) {
        ram_target = services_.ram_target(settings_.bounded(&SettingsVars::ram_var));
      }
    } catch (...) {
      ram_target = 0;
    }
    if (ram_target < kMinRamTarget) return refuse(LOW_RAM);

    reset_run("COMPLETO", false, nullptr);
    run_->storage_volume = resolve_storage_volume(*volume);
    ensure_gpu_duration_for_hard_stress();
    // Minutes to seconds, with one minute as the floor: a setting of 30 gives 1800, a setting of 0
    // gives 60.
    run_->duration_seconds = std::max(1, settings_.bounded(&SettingsVars::duration_var)) * 60;
    CompletoState& c = run_->completo;
    c.staged = true;
    c.stage_duration_s = completo_stage_seconds(run_->duration_seconds);
    c.results = verdict::empty_stage_results();
    prepare_panels_for_run();
    mark_running(true, "EM EXECUÇÃO");
    show_panel("COMPLETO");
    append_event(
        fmt::format("Completo em etapas: CPU → RAM → GPU → DISCO (~{}s por bloco de stress + disco "
                    "no final)",
                    c.stage_duration_s));
    maybe_deliver_start();
    // Must come before the first stage: the monitor ties itself to the stop signal the run holds
    // now, and completo_begin_stage replaces that signal with the stage's own.
    start_completo_storage_monitor();
    completo_begin_stage(0);
  });
}

// Starts the SMART watch on the run-wide signal and keeps the link, which the disk stage needs
// later: without it that stage fails at its start. A detached thread then seeds the queue with a
// first drive list.
void OrvoStressApp::start_completo_storage_monitor() {
  if (!run_->stop_event) return;
  StorageThreads& threads = storage_threads();
  run_->completo.storage_link = threads.begin_run(run_->status_queue, run_->stop_event);
  threads.start_smart_watch(*run_->completo.storage_link, true);
  // Gives completo_drain_then_next a bounded wait for these threads after the last stage; that
  // method drops the function once it is done with it.
  run_->wait_storage_threads = [this](std::chrono::milliseconds budget) {
    return storage_threads().wait(budget);
  };
  // The seed gets the drive list the storage panel holds now, read here on the UI thread.
  std::optional<std::vector<common::Json>> known;
  if (BaseTestPanel* disk = built_panel("ARMAZENAMENTO")) {
    try {
      known = disk->devices_data();
    } catch (...) {
      known.reset();
    }
  }
  auto list = services_.storage_hooks ? services_.storage_hooks->list_devices
                                      : StorageHooks::system().list_devices;
  // The thread holds copies and its own hold on the queue, and does not touch the window, so it
  // may end after the run does. A late answer lands in the queue of the run that asked for it. The
  // catch matters: an exception leaving a std::thread ends the program.
  std::thread([known, list, queue = run_->status_queue] {
    try {
      std::vector<common::Json> rows =
          known && !known->empty() ? *known : std::vector<common::Json>{};
      // The devices are listed anew only if the panel had no rows. Without a primary NVMe among
      // them nothing is queued; with one, the whole list goes out, not just that drive.
      if (rows.empty() && list) rows = list();
      if (!diskevents::pick_primary_nvme(rows)) return;
      queue->put({engines::StatusKind::storage_smart, std::string(kStorageSource),
                  common::dump(common::Json(rows), {.indent = -1}), 0.0});
    } catch (...) {
    }
  }).detach();
}

// Sets up one stage and starts its load. CPU, RAM and GPU go through the spawner thread and come
// back in completo_on_stage_spawned; DISCO has no worker processes and returns before that part.
void OrvoStressApp::completo_begin_stage(int index) {
  if (!run_->running || run_->stopping) return;
  CompletoState& c = run_->completo;
  // A guard for an index past the end; after the last stage completo_drain_then_next already stops
  // the run itself.
  if (index >= static_cast<int>(verdict::STAGES.size())) {
    c.advancing = false;
    stop_test(std::string(COMPLETO_ALL_DONE));
    return;
  }
  const std::string stage(verdict::STAGES[static_cast<std::size_t>(index)]);
  c.index = index;
  c.stage_started_at_ms = scheduler_->now_ms();
  // The errors known before the stage begins. The judgement gets them beside the full list, so
  // that what earlier stages left behind can be told from what this one adds.
  c.error_snapshot =
      run_->evidence ? run_->evidence->evidence().errors : std::vector<std::string>{};
  c.stage_had_gpu = false;
  c.early_noted = false;
  // Each stage needs a new signal: the previous one was set by completo_request_advance to end its
  // workers, and new workers given that signal would find it already set.
  run_->stop_event = platform::StopSignal::create();
  run_->processes = std::make_shared<RunWorkers>();
  run_->gpu_process = nullptr;
  run_->gpu_test_active = false;
  run_->worker_watch.clear();
  c.ending_since_ms.reset();
  if (auto* r = stage_at(c.results, stage)) {
    *r = {std::string(verdict::STAGE_RUNNING), "Em execução…"};
  }
  completo_refresh_ui(0.0);
  append_event(fmt::format("Completo · etapa {}/{}: {}", index + 1, verdict::STAGES.size(), stage));

  std::vector<PlannedWorker> plan;
  if (stage == "CPU") plan = plan_cpu_workers();
  if (stage == "RAM") {
    capture_ram_consumers_for_report();
    // Asked again for this stage, not carried over from the start check. A failure here does not
    // refuse the stage: the plan is made with a target of 0.
    std::uint64_t target = 0;
    try {
      if (services_.ram_target) {
        target = services_.ram_target(settings_.bounded(&SettingsVars::ram_var));
      }
    } catch (...) {
      target = 0;
    }
    plan = plan_ram_workers(target);
  }
  if (stage == "GPU") {
    ensure_gpu_duration_for_hard_stress();
    // Replaces the shared stage length with the GPU stage's own, worked out from it.
    // completo_track_tick reads the new value for the countdown, the bar and the end of the stage.
    c.stage_duration_s = completo_gpu_stage_seconds(
        c.stage_duration_s, settings_.hard_stress_gpu_var.get(),
        settings_.hard_stress_seconds_var.get(), gpu_post_hard_reserve_min(settings_));
    plan = plan_gpu_worker();
    run_->gpu_test_active = true;
    c.stage_had_gpu = true;
    if (!run_->gpu_watcher && services_.start_gpu_watcher) {
      try {
        run_->gpu_watcher = services_.start_gpu_watcher(std::chrono::system_clock::now());
        // Thrown inside its own try so that a null watcher and a failing start take the same path:
        // a line in the log, and the stage goes on without the monitor.
        if (!run_->gpu_watcher) throw std::runtime_error("monitor não iniciado");
        append_event("GPU: monitor de Xid/TDR/reset do Windows ativado");
      } catch (const std::exception& e) {
        run_->gpu_watcher.reset();
        append_event(std::string("GPU: monitor de eventos indisponível — ") + e.what());
      }
    }
  }
  if (stage == "DISCO") {
    if (!run_->storage_volume || !run_->completo.storage_link || !run_->stop_event) {
      // The error is recorded before the stage is finalized, because the judgement reads the
      // evidence's error list; the run is stopped after that.
      if (run_->evidence) add_error(run_->evidence->evidence(), "DISCO: volume ausente");
      completo_finalize_current_stage();
      stop_test("Completo: falha ao iniciar disco");
      return;
    }
    // The disk stage's benchmark stops on this stage's signal but keeps the run's link.
    StorageRunLink link = *run_->completo.storage_link;
    link.stop = run_->stop_event;
    storage_threads().start_benchmark(link, storage_benchmark_plan(*run_->storage_volume));
    append_event("DISCO: benchmark sequencial (verify + SMART)");
    completo_refresh_ui(5.0);
    return;
  }

  // The spawner thread works on these copies and does not read run_, whose signal, queue and
  // worker set the UI thread may replace while the processes are starting.
  auto stop = run_->stop_event;
  if (!stop) {
    completo_on_stage_spawned("sinal de parada indisponível", stage);
    return;
  }
  run_->workers_ready = false;
  auto kinds = services_.worker_kinds;
  auto queue = run_->status_queue;
  auto workers = run_->processes;
  QPointer<QObject> guard(this);
  spawner_->post([this, guard, kinds, plan, stop, queue, workers, stage] {
    auto error = spawn_run(kinds, plan, *stop, queue, *workers);
    if (!error) return;  // stopped meanwhile: the stop or the drain reaps what did start
    // spawn_run answers in three ways: no value means stopped, an empty text means the workers
    // started, and any other text is the failure. The last two go back to the UI thread as no
    // failure or as the message.
    std::optional<std::string> failure;
    if (!error->empty()) failure = *error;
    UiDispatcher::instance().hand_back(guard, [this, failure, stage, workers] {
      // The captured pointer keeps the old set alive, so its address cannot be reused by a newer
      // set and comparing the two pointers is enough to spot a late answer.
      if (run_->processes != workers) return;  // a stage since ended
      completo_on_stage_spawned(failure, stage);
    });
  });
}

void OrvoStressApp::completo_on_stage_spawned(const std::optional<std::string>& error,
                                              const std::string& stage) {
  if (error) {
    if (run_->evidence) {
      add_error(run_->evidence->evidence(),
                fmt::format("Completo/{}: falha ao iniciar — {}", stage, *error));
    }
    // The failed stage is judged first, with the error just added; completo_on_abort then closes
    // the stages with the reason, and the stop comes last.
    completo_finalize_current_stage();
    completo_on_abort(*error);
    stop_test(fmt::format("Completo: falha ao iniciar {}", stage));
    return;
  }
  if (!run_->running || run_->stopping) return;
  if (stage == "GPU") {
    // A bare pointer into the worker set, valid while that set holds the process. It has to be
    // cleared whenever run_->processes is replaced.
    run_->processes->for_each([this](platform::WorkerProcess& p) { run_->gpu_process = &p; });
  }
  // Until this is set, completo_track_tick makes no claim about lost or ended workers, so a slow
  // start is not taken for an early end.
  run_->workers_ready = true;
  watch_workers();
  status_var_.set("EM EXECUÇÃO");
}

// One step per sensor snapshot, on the UI thread. The order matters: the thermal limit applies to
// every stage, DISCO leaves before the timed rules, then come lost workers, the end of the stage's
// time, and last the early end.
void OrvoStressApp::completo_track_tick(const sensors::Snapshot& snapshot, double elapsed_s) {
  CompletoState& c = run_->completo;
  if (c.advancing || run_->stopping || c.index < 0 ||
      c.index >= static_cast<int>(verdict::STAGES.size())) {
    return;
  }
  const std::string stage(verdict::STAGES[static_cast<std::size_t>(c.index)]);
  const bool cpu_over =
      snapshot.cpu_temperature_c &&
      *snapshot.cpu_temperature_c >= settings_.bounded(&SettingsVars::temp_limit_var);
  // The GPU limit counts while a GPU worker is registered; the CPU limit counts in all stages.
  const bool gpu_over =
      run_->gpu_process && snapshot.gpu_temperature_c &&
      *snapshot.gpu_temperature_c >= settings_.bounded(&SettingsVars::gpu_temp_limit_var);
  // Both limits share one streak: CPU over, then GPU over, then CPU over makes 3 and stops the
  // run. When both are over on the last tick, the text names the GPU.
  run_->thermal_over_streak = cpu_over || gpu_over ? run_->thermal_over_streak + 1 : 0;
  if (run_->thermal_over_streak >= kThermalStreakStop) {
    const double t = gpu_over ? *snapshot.gpu_temperature_c : *snapshot.cpu_temperature_c;
    const std::string text =
        fmt::format("limite térmico {}: {:.0f} °C", gpu_over ? "GPU" : "CPU", t);
    if (run_->evidence) run_->evidence->evidence().errors.push_back(text);
    completo_on_abort(text);
    stop_test(text);
    return;
  }
  // DISCO shows elapsed time and a fixed bar, as its length is not known ahead. Returning here
  // also means the clock does not end this stage.
  if (stage == "DISCO") {
    timer_var_.set(mmss(elapsed_s));
    if (timer_hint_) {
      timer_hint_->setText(
          QString::fromStdString(fmt::format("{} decorrido  ·  etapa DISCO", mmss(elapsed_s))));
    }
    progress_var_.set(kCompletoDiscoBar);
    return;
  }
  const std::int64_t stage_ms = scheduler_->now_ms() - c.stage_started_at_ms;
  const double stage_s = static_cast<double>(stage_ms) / 1000.0;
  // The floor of 1 avoids a division by zero, and the cap holds the bar at 100 when a GPU phase
  // keeps the stage past its time.
  const double pct = std::min(100.0, stage_s / std::max(1, c.stage_duration_s) * 100.0);
  const double remaining = std::max(0.0, c.stage_duration_s - stage_s);
  timer_var_.set(mmss(remaining));
  if (timer_hint_) {
    timer_hint_->setText(QString::fromStdString(
        fmt::format("{} nesta etapa  ·  {} total", mmss(remaining), mmss(elapsed_s))));
  }
  const double n = static_cast<double>(verdict::STAGES.size());
  // Each stage fills an equal part of the bar. With four stages, index 2 at 50 % gives (2 + 0.5) /
  // 4 * 100 = 62.5.
  progress_var_.set((c.index + pct / 100.0) / n * 100.0);
  completo_refresh_ui(pct);

  // A worker of the stage that died or hangs leaves the stage short of its load.
  // When none is left, the early-end rule below speaks for the stage.
  if (run_->workers_ready && stage_ms >= kCompletoEarlyEndGraceMs &&
      any_stage_worker_alive(*run_) && !name_lost_workers().empty() && !c.early_noted &&
      run_->evidence) {
    add_error(run_->evidence->evidence(),
              fmt::format("Completo/{}: workers encerraram cedo", stage));
    // Shared with the early-end rule below: whichever notes the stage first keeps the other quiet
    // until the next stage clears the flag.
    c.early_noted = true;
  }
  if (run_->stopping || c.advancing) return;

  if (stage_s >= c.stage_duration_s) {
    // The phases hold the stage only while a GPU worker is there to leave them.
    const bool gpu_alive =
        run_->gpu_process && !run_->gpu_process->wait(std::chrono::milliseconds(0));
    const bool blocked = stage == "GPU" && gpu_alive &&
                         (run_->hard_stress_phase_active || run_->gpu_mats_hold_active);
    if (blocked) return;
    if (!gpu_alive) drain_status_queue();  // its last words speak for the stage
    // Both flags are read again because handling the queued messages may have stopped the run or
    // moved the stage on.
    if (!run_->stopping && !c.advancing) completo_request_advance();
    return;
  }
  // An empty set would also look like "none alive" below, so a stage is held to have ended early
  // only if it had workers, they were ready and the grace time has passed.
  bool any = false;
  if (run_->processes) run_->processes->for_each([&](platform::WorkerProcess&) { any = true; });
  if (!any || !run_->workers_ready || stage_ms < kCompletoEarlyEndGraceMs) return;
  if (any_stage_worker_alive(*run_)) return;
  drain_status_queue();  // the workers' last words speak for the stage
  if (run_->stopping || c.advancing) return;
  // Memory workers that all reached their pass limit finished the stage's job.
  const bool ram_passes_done =
      stage == "RAM" && static_cast<int>(run_->ram_clean_sources.size()) >=
                            static_cast<int>(run_->processes ? run_->processes->size() : 0);
  // With four memory workers, four clean sources mean the job is done and no error is noted; with
  // three, the early end is put on record. The stage advances either way.
  if (!c.early_noted && run_->evidence && !ram_passes_done) {
    const auto text = completo_early_end_text(stage, stage_s, c.stage_duration_s,
                                              gpu_failure_recorded(run_->evidence->evidence()));
    if (text) add_error(run_->evidence->evidence(), *text);
    c.early_noted = true;
  }
  completo_request_advance();
}

// Entry to the change of stage; the advancing flag makes further calls do nothing until the drain
// finishes. The stage is judged before its stop signal is set, so the verdict rests on what was
// known before the workers were told to end.
void OrvoStressApp::completo_request_advance() {
  CompletoState& c = run_->completo;
  if (!run_->running || run_->stopping || c.advancing || !c.staged) return;
  c.advancing = true;
  completo_finalize_current_stage();
  if (run_->stop_event) run_->stop_event->set();
  c.advance_requested_at_ms = scheduler_->now_ms();
  // The queue's address serves as the run's identity and is only compared, not followed: a step
  // posted for one run does nothing once another queue is in place.
  auto* token = run_->status_queue.get();
  scheduler_->post(kCompletoFirstDrainMs, [this, token] {
    if (run_->status_queue.get() == token) completo_drain_then_next();
  });
}

void OrvoStressApp::completo_finalize_current_stage() {
  CompletoState& c = run_->completo;
  if (c.index < 0 || c.index >= static_cast<int>(verdict::STAGES.size()) || !run_->evidence) return;
  const std::string stage(verdict::STAGES[static_cast<std::size_t>(c.index)]);
  verdict::RunEvidence& ev = run_->evidence->evidence();
  // Without GPU evidence, or if the evaluation throws, the verdict stays as it was and is passed
  // on to the stage's judgement in that state.
  if (stage == "GPU" && (!ev.mats_cycles.empty() || !ev.gpu_alerts.empty() ||
                         ev.gpu_allocation != engines::VramAllocation{})) {
    try {
      run_->gpu_verdict = verdict::evaluate_gpu_verdict(
          verdict::gpu_verdict_input_of(ev, false, settings_.mats_var.get(),
                                        verdict::gpu_options_from_json(gpu_options(settings_))));
    } catch (...) {
    }
  }
  verdict::StageEvidence in;
  in.errors = ev.errors;
  in.ram_stats = ev.ram_stress;
  in.storage_result = ev.storage_benchmark;
  in.gpu_verdict = run_->gpu_verdict;
  in.stage_errors_snapshot = c.error_snapshot;
  const verdict::StageResult judged = verdict::evaluate_stage(stage, in);
  if (auto* r = stage_at(c.results, stage)) *r = judged;
  if (judged.status == verdict::STAGE_FAIL) {
    // A failed stage also enters the run's errors. The next stage takes its snapshot after this,
    // so the line is already known there and not new.
    add_error(ev, fmt::format("Completo/{}: {}", stage, judged.detail));
  }
  append_event(
      fmt::format("Completo · {}: {} — {}", stage, common::to_upper(judged.status), judged.detail));
  completo_refresh_ui(100.0);
}

// Runs again through posted steps until the stage's workers are gone or the time for them is used
// up, then starts the next stage or ends the run. Time is measured from the advance request, so
// the repeats do not extend the budget.
void OrvoStressApp::completo_drain_then_next() {
  CompletoState& c = run_->completo;
  if (!run_->running) {
    c.advancing = false;
    return;
  }
  auto* token = run_->status_queue.get();
  auto again = [this, token] {
    scheduler_->post(kCompletoDrainStepMs, [this, token] {
      if (run_->status_queue.get() == token) completo_drain_then_next();
    });
  };
  const std::int64_t since = scheduler_->now_ms() - c.advance_requested_at_ms;
  const std::int64_t budget = c.stage_had_gpu ? kCompletoGpuDrainMs : kCompletoDrainMs;
  if (run_->processes) {
    const bool alive = any_stage_worker_alive(*run_);
    if (alive && since < budget) return again();
    if (alive) {
      // A polite end, a kill from 0.2 s on, and up to 5 s more for them to go, each wait a step
      // of this chain, so a worker stuck in its driver never holds the window.
      const std::int64_t now = scheduler_->now_ms();
      // Set once, on the first step past the budget. That step has an ending time of 0 and only
      // asks politely; a step 250 ms later asks again and kills.
      if (!c.ending_since_ms) c.ending_since_ms = now;
      const std::int64_t ending = now - *c.ending_since_ms;
      run_->processes->for_each([ending](platform::WorkerProcess& p) {
        if (!p.running()) return;
        p.terminate();
        if (ending >= kCompletoStageKillAfterMs) p.kill();
      });
      if (ending < kCompletoStageEndWaitMs) return again();
    }
    // Read before the next stage begins, so an error that arrives this late is in that stage's
    // snapshot and is not held against it.
    drain_status_queue();
    // A process still alive here is killed and reaped off this thread when its handle goes.
    run_->processes = std::make_shared<RunWorkers>();
  }
  c.ending_since_ms.reset();
  // It pointed into the set just dropped, and the next tick would otherwise follow it.
  run_->gpu_process = nullptr;
  run_->gpu_test_active = false;
  const bool last = c.index + 1 >= static_cast<int>(verdict::STAGES.size());
  // The SMART watch spans all stages, so its threads are waited for after the last one. Each step
  // waits for a short budget, the total is capped, and a wait that throws counts as done so that
  // the run can still end.
  if (last && run_->wait_storage_threads) {
    bool done = false;
    try {
      done = run_->wait_storage_threads(std::chrono::milliseconds(kStorageJoinMs));
    } catch (...) {
      done = true;
    }
    if (!done && since < kCompletoStorageDrainMs) return again();
    run_->wait_storage_threads = nullptr;
  }
  // A stop that came in during the drain ends the run by its own path; starting another stage here
  // would put new load under it.
  if (run_->stopping) {
    c.advancing = false;
    return;
  }
  c.advancing = false;
  if (last) {
    stop_test(std::string(COMPLETO_ALL_DONE));
    return;
  }
  completo_begin_stage(c.index + 1);
}

// Closes the stage results when the run ends before its plan does. Empty results mean there are no
// stages to close. The last argument tells an operator's stop from a failure.
void OrvoStressApp::completo_on_abort(const std::string& reason) {
  CompletoState& c = run_->completo;
  if (c.results.empty()) return;
  completo_close_stages(c.results, c.index, reason,
                        run_->cancelled || reason == COMPLETO_OPERATOR_STOP);
  completo_refresh_ui();
}

// Display only: a missing panel or one that throws is passed over, so drawing cannot break the
// run's control flow.
void OrvoStressApp::completo_refresh_ui(std::optional<double> stage_percent) {
  BaseTestPanel* panel = built_panel("COMPLETO");
  if (!panel) return;
  try {
    const CompletoView v = completo_view(run_->completo, stage_percent);
    panel->set_stages(v.statuses, v.active, v.detail, v.progress);
  } catch (...) {
  }
}

}  // namespace orvo::window
