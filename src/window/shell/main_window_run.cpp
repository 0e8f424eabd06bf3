// Starting a single run: the preconditions, the run state made new, the workers planned on the UI
// thread and started on the spawner thread, and what follows once they are all up.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

#include "engines/cpu_worker.h"
#include "engines/gpu_worker.h"
#include "engines/memory_worker.h"
#include "runtime/branding.h"
#include "window/kit/settings_profiles.h"
#include "window/run/dispatcher.h"
#include "window/shell/main_window.h"

namespace orvo::window {

namespace {

// All the killed workers together get this long to be reaped before the UI thread goes on.
constexpr int kKillWaitMs = 25;

std::string_view test_key(SingleTest test) {
  switch (test) {
    case SingleTest::cpu:
      return "CPU";
    case SingleTest::memory:
      return "MEMÓRIA";
    case SingleTest::gpu:
      return "GPU";
    case SingleTest::storage:
      return "ARMAZENAMENTO";
  }
  return "CPU";
}

}  // namespace

void OrvoStressApp::start_selected() {
  if (update_busy_) return;  // the update would close the program in the middle of the run
  const std::string& key = settings_.selected_test.get();
  if (key == "CPU") start_test(SingleTest::cpu);
  if (key == "MEMÓRIA") start_test(SingleTest::memory);
  if (key == "GPU") start_test(SingleTest::gpu);
  if (key == "ARMAZENAMENTO") start_test(SingleTest::storage);
  if (key == "COMPLETO") start_completo_staged();
  // The monitoring tabs start nothing.
}

void OrvoStressApp::start_test(SingleTest test) {
  if (run_->running) return;
  auto refuse = [this](const Refusal& r) {
    services_.dialogs->warning(this, std::string(r.title), std::string(r.text));
  };
  std::uint64_t ram_target = 0;
  std::optional<std::string> volume;
  if (test == SingleTest::gpu) {
    if (gpus_.empty() && services_.list_gpus) {
      try {
        gpus_ = services_.list_gpus();
      } catch (...) {
        gpus_.clear();
      }
    }
    if (gpus_.empty()) return refuse(NO_OPENCL_GPU);
    ensure_panel("GPU");
  }
  if (test == SingleTest::memory) {
    ensure_panel("MEMÓRIA");
    capture_ram_consumers_for_report();
    try {
      if (services_.ram_target) {
        ram_target = services_.ram_target(settings_.bounded(&SettingsVars::ram_var));
      }
    } catch (...) {
      ram_target = 0;
    }
    if (ram_target < kMinRamTarget) return refuse(LOW_RAM);
  }
  if (test == SingleTest::storage) {
    volume = ensure_panel("ARMAZENAMENTO")->selected_volume();
    if (!volume) return refuse(NO_VOLUME);
  }
  if (test == SingleTest::cpu) {
    ensure_panel("CPU");
    confirm_cpu_thermal_ready([this, test, ram_target, volume](bool go) {
      if (go && !run_->running) begin_run(test, ram_target, volume);
    });
    return;
  }
  begin_run(test, ram_target, volume);
}

void OrvoStressApp::confirm_cpu_thermal_ready(const std::function<void(bool)>& go) {
  CpuThermal thermal;
  try {
    if (services_.cpu_thermal) thermal = services_.cpu_thermal();
  } catch (...) {
    thermal = {};
  }
  const auto question = thermal_question(thermal, services_.admin);
  if (!question) return go(true);
  append_event("Trava térmica: " + question->status + " — confirmando com o operador");
  services_.dialogs->warn_yes_no(this, std::string(THERMAL_QUESTION_TITLE), question->text, go);
}

void OrvoStressApp::reset_run(const std::string& name, bool gpu, std::string* stop_error) {
  // Only now does anything change: a refused start leaves the last run's record alone. The last
  // run's record lives on in whatever of it is still finishing (its report rendering, its END).
  auto fresh = std::make_shared<RunState>();
  fresh->closing = run_->closing;
  fresh->test_name = name;
  fresh->stop_event = platform::StopSignal::create(stop_error);
  fresh->status_queue = std::make_shared<engines::StatusQueue>();
  fresh->processes = std::make_shared<RunWorkers>();
  fresh->started_at_ms = scheduler_->now_ms();
  fresh->gpu_test_active = gpu;
  fresh->evidence = std::make_shared<verdict::EvidenceAccumulator>();
  // The window lets go of the last run's record on the report thread, where a long run's report
  // takes its while to free; whatever of that run is still finishing keeps the record meanwhile.
  renderer_->post([old = std::exchange(run_, std::move(fresh))] {});
  try {
    if (services_.journal_session) {
      services_.journal_session(
          name, std::string(runtime::APP_NAME) + " " + std::string(runtime::APP_VERSION));
    }
  } catch (...) {
  }
}

std::vector<PlannedWorker> OrvoStressApp::plan_cpu_workers() {
  std::vector<PlannedWorker> plan;
  const CpuWorkerOptions o = cpu_worker_options(settings_);
  const int workers = settings_.bounded(&SettingsVars::cpu_workers_var);
  for (int i = 0; i < workers; ++i) {
    plan.push_back({std::string(engines::kCpuWorkerKind),
                    engines::cpu_worker_args({i, o.mode, o.matrix_n, o.fft_n}),
                    fmt::format("CPU {}", i + 1)});
  }
  append_event(fmt::format("CPU: {}/{} workers · perfil {}", workers, settings_.logical_processors,
                           o.label.empty() ? o.mode : o.label));
  return plan;
}

std::vector<PlannedWorker> OrvoStressApp::plan_ram_workers(std::uint64_t ram_target) {
  std::vector<PlannedWorker> plan;
  const RamWorkerOptions o = ram_worker_options(settings_);
  std::uint64_t available = 0;
  try {
    if (services_.available_memory) available = services_.available_memory();
  } catch (...) {
  }
  const auto shares = ram_shares(ram_target, available);
  for (std::size_t i = 0; i < shares.size(); ++i) {
    engines::MemoryWorkerArgs a;
    a.index = static_cast<int>(i);
    a.allocation = static_cast<std::int64_t>(shares[i]);
    a.bitfade_s = o.bitfade_s;
    a.patterns = o.patterns;
    a.max_passes = o.max_passes;
    a.continue_on_error = o.continue_on_error;
    a.imc_stress = o.imc_stress;
    a.pin_pages = o.pin_pages;
    plan.push_back({std::string(engines::kMemoryWorkerKind), engines::memory_worker_args(a),
                    fmt::format("RAM {}", i + 1)});
  }
  append_event(fmt::format("RAM: {} worker(s) · {:.2f} GB · perfil {} · bitfade {:.0f}s{}",
                           shares.size(), static_cast<double>(ram_target) / (1u << 30), o.profile,
                           o.bitfade_s, o.pin_pages ? " · pin" : ""));
  return plan;
}

std::vector<PlannedWorker> OrvoStressApp::plan_gpu_worker() {
  const auto& chosen = settings_.gpu_var.get();
  const auto it = std::find(gpus_.begin(), gpus_.end(), chosen);
  engines::GpuWorkerArgs a;
  a.device_index = it == gpus_.end() ? 0 : static_cast<int>(it - gpus_.begin());
  a.vram_percent = settings_.vram_var.get();
  a.run_mats_scan = settings_.mats_var.get();
  a.options = gpu_options(settings_);
  run_->gpu_worker_args = engines::gpu_worker_args(a);
  return {{std::string(engines::kGpuWorkerKind), *run_->gpu_worker_args}};
}

// The thermal limit of this run and its panels emptied of the last one's figures.
void OrvoStressApp::prepare_panels_for_run() {
  throttle_analyzer_->set_temp_limit_c(settings_.bounded(&SettingsVars::temp_limit_var));
  for (auto& [key, panel] : panels_) {
    if (key == "BATERIA" || key == "MOTHERBOARD") continue;
    try {
      panel->clear_runtime();
    } catch (...) {
    }
  }
}

// The run is on: the system kept awake, the header and tabs set for a run.
void OrvoStressApp::mark_running(bool workers_ready, const std::string& status) {
  run_->running = true;
  run_->stopping = false;
  run_->workers_ready = workers_ready;
  run_->thermal_over_streak = 0;
  run_->ac_plugged_last.reset();
  keep_system_awake(true);
  status_var_.set(status);
  start_button_->setEnabled(false);
  stop_button_->setEnabled(true);
  lock_tabs(false);
  refresh_selection();
}

void OrvoStressApp::begin_run(SingleTest test, std::uint64_t ram_target,
                              const std::optional<std::string>& volume) {
  const std::string name(test_key(test));
  const bool gpu = test == SingleTest::gpu;
  const bool storage = test == SingleTest::storage;

  std::string stop_error;
  reset_run(name, gpu, &stop_error);
  auto stop = run_->stop_event;

  if (gpu) ensure_gpu_duration_for_hard_stress();
  run_->duration_seconds = std::max(1, settings_.bounded(&SettingsVars::duration_var)) * 60;
  if (battery_live_ && battery_live_->plugged == false) {
    append_event(
        "Fonte: teste iniciado NA BATERIA — Windows pode limitar clock/potência (prefira "
        "carregador para diagnóstico de stress)");
  }
  prepare_panels_for_run();

  std::vector<PlannedWorker> plan;
  if (test == SingleTest::cpu) plan = plan_cpu_workers();
  if (test == SingleTest::memory) plan = plan_ram_workers(ram_target);
  if (gpu) plan = plan_gpu_worker();
  if (storage && volume) run_->storage_volume = resolve_storage_volume(*volume);

  mark_running(false, "INICIANDO");
  append_event("Iniciando " + name + "…");
  maybe_deliver_start();

  if (!stop) {
    on_workers_spawned(stop_error.empty() ? "sinal de parada indisponível" : stop_error, gpu,
                       storage, volume);
    return;
  }
  // The spawner gets its own copies; the window's members stay on the UI thread.
  auto kinds = services_.worker_kinds;
  auto queue = run_->status_queue;
  auto workers = run_->processes;
  QPointer<QObject> guard(this);
  std::weak_ptr<RunState> record = run_;
  spawner_->post([this, guard, record, kinds, plan, stop, queue, workers, gpu, storage, volume] {
    auto error = spawn_run(kinds, plan, *stop, queue, *workers);
    if (!error) return;  // stopped meanwhile: the stop reaps what did start
    std::optional<std::string> failure;
    if (!error->empty()) failure = *error;
    UiDispatcher::instance().hand_back(guard, [this, record, failure, gpu, storage, volume] {
      if (record.lock() != run_) return;  // for a run that has ended since
      on_workers_spawned(failure, gpu, storage, volume);
    });
  });
}

void OrvoStressApp::on_workers_spawned(const std::optional<std::string>& error, bool gpu,
                                       bool storage, const std::optional<std::string>& volume) {
  if (error) {
    run_->workers_ready = false;
    force_cleanup();
    run_->running = false;
    sync_start_button();
    stop_button_->setEnabled(false);
    services_.dialogs->warning(this, std::string(SPAWN_FAILED_TITLE), *error);
    return;
  }
  if (!run_->running || run_->stopping) return;
  run_->workers_ready = true;
  watch_workers();
  if (gpu) {
    // A GPU run's one worker.
    run_->processes->for_each([this](platform::WorkerProcess& p) { run_->gpu_process = &p; });
  }
  status_var_.set("EM EXECUÇÃO");
  append_event("Teste " + run_->test_name + " iniciado (abas liberadas para monitoramento)");
  const auto now = std::chrono::system_clock::now();
  if (gpu && services_.start_gpu_watcher) {
    try {
      run_->gpu_watcher = services_.start_gpu_watcher(now);
      if (!run_->gpu_watcher) throw std::runtime_error("monitor não iniciado");
      append_event("GPU: monitor de Xid/TDR/reset do Windows ativado");
    } catch (const std::exception& e) {
      run_->gpu_watcher.reset();
      append_event(std::string("GPU: monitor de eventos indisponível — ") + e.what());
    }
  }
  if (services_.start_whea_watcher) {
    try {
      run_->whea_watcher = services_.start_whea_watcher(now);
    } catch (...) {
      run_->whea_watcher.reset();
    }
  }
  // The volume resolved at the start; the chosen one when the run has none.
  const std::optional<std::string>& where = run_->storage_volume ? run_->storage_volume : volume;
  if (storage && where) start_storage_benchmark(*where);
}

void OrvoStressApp::keep_system_awake(bool on) {
  auto keep = services_.keep_awake;
  if (!keep) return;
  QPointer<QObject> guard(this);
  spawner_->post([this, guard, keep, on] {
    const std::string why = keep->hold(on);
    if (why.empty() || !on) return;
    UiDispatcher::instance().hand_back(guard, [this, why] {
      if (keep_awake_note_logged_) return;
      keep_awake_note_logged_ = true;
      append_event("Manter acordado: indisponível (" + why +
                   ") — o sistema pode suspender durante o teste");
    });
  });
}

void OrvoStressApp::kill_stress_processes(bool hard) {
  if (run_->stop_event) run_->stop_event->set();
  if (!run_->processes) return;
  run_->processes->for_each([](platform::WorkerProcess& p) {
    if (p.running()) p.terminate();
  });
  if (!hard) return;
  // The kill goes at once, and the wait for it is a few milliseconds for all of them together,
  // never a join per worker: the stop chain's own steps gave them their grace, and a worker
  // stuck in a driver call would hold the window for as long as it stays stuck. What is still
  // alive is reaped off this thread when its handle goes.
  run_->processes->for_each([](platform::WorkerProcess& p) {
    if (p.running()) p.kill();
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kKillWaitMs);
  run_->processes->for_each([deadline](platform::WorkerProcess& p) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() > 0) p.wait(left);
  });
}

void OrvoStressApp::force_cleanup() {
  if (run_->stop_event) run_->stop_event->set();
  if (auto watcher = std::exchange(run_->gpu_watcher, nullptr)) {
    try {
      watcher->stop();
    } catch (...) {
    }
  }
  kill_stress_processes(true);
  keep_system_awake(false);
}

}  // namespace orvo::window
