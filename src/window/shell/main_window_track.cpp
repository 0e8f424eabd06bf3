// Following a run: the status queue drained every 200 ms into the run's evidence, the log and the
// panels; the display-driver and WHEA watchers drained by the tick; the sampler thread that keeps
// the slow readings off the UI thread; the sensor priming; the dashboard tick with its tracking
// and run rules; and the GPU worker's restart after a driver reset.
#include <fmt/format.h>

#include <QDateTime>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "common/numbers.h"
#include "common/text.h"
#include "diskevents/storage.h"
#include "engines/memory_worker.h"
#include "window/kit/settings_profiles.h"
#include "window/run/run_tracking.h"
#include "window/shell/main_window.h"

namespace orvo::window {

namespace {

using common::Json;
using engines::StatusKind;

constexpr int kPollMs = 200;

// Gives nullopt for text that does not parse. Parsed JSON may still be an array or a plain value,
// so callers check its shape before reading keys.
std::optional<Json> payload(const std::string& text) {
  auto j = common::parse_json(text);
  if (!j) return std::nullopt;
  return std::move(*j);
}

std::string lowered(std::string s) { return common::to_lower(s); }

// The GPU panel's key for a 3D result's backend.
std::string engine_key(const std::string& backend) {
  // The match ignores case and either mark is enough: "D3D12" gives dx12 and "Vulkan" gives
  // vulkan. A backend that matches neither goes back with its own casing.
  const std::string b = lowered(backend);
  if (b.find("12") != std::string::npos || b.find("d3d") != std::string::npos) return "dx12";
  if (b.find("vulkan") != std::string::npos) return "vulkan";
  return backend;
}

std::string trimmed(std::string_view s) { return common::trim(s); }

Json battery_json(const inventory::BatteryLive& b) {
  // An unset reading becomes JSON null, so all the keys are present whatever the battery reports.
  auto opt = [](const auto& v) { return v ? Json(*v) : Json(); };
  return Json{{"percent", opt(b.percent)},
              {"plugged", opt(b.plugged)},
              {"charging", opt(b.charging)},
              {"voltage_v", opt(b.voltage_v)},
              {"rate_w", opt(b.rate_w)},
              {"remaining_mwh", opt(b.remaining_mwh)},
              {"seconds_left", opt(b.seconds_left)}};
}

}  // namespace

// Built afresh for each message, because applying the reaction to one message can start a stop
// that the next one must be judged under.
verdict::RunContext OrvoStressApp::run_context() const {
  verdict::RunContext ctx;
  ctx.run_active = run_->running;
  ctx.stopping = run_->stopping;
  ctx.test_name = run_->test_name;
  ctx.ram_continue = settings_.ram_continue_var.get();
  ctx.mats_continue = settings_.mats_continue_var.get();
  ctx.completo = run_->test_name == "COMPLETO";
  return ctx;
}

// Null for a panel that is not in the map, so each caller tests the pointer before using it.
BaseTestPanel* OrvoStressApp::built_panel(const std::string& key) const {
  const auto it = panels_.find(key);
  return it == panels_.end() ? nullptr : it->second;
}

// Carries out what the evidence decided, in a fixed order: log lines, GPU restart, scan files, and
// the stop last, so that the earlier effects are in place when the run begins to end.
void OrvoStressApp::apply_reaction(const verdict::Reaction& reaction) {
  for (const auto& line : reaction.log) append_event(line.text, line.journal, line.progress);
  if (reaction.respawn_reason) {
    const std::string& reason = *reaction.respawn_reason;
    // The restart raises gpu_resume_count itself, so the evidence records the number of the new
    // attempt. A refused or failed restart records nothing here.
    if (respawn_gpu_worker(reason) && run_->evidence) {
      run_->evidence->gpu_worker_restarted(reason, run_->gpu_resume_count);
    }
  }
  if (reaction.new_mats_cycle) {
    try {
      save_mats_files(*reaction.new_mats_cycle);
    } catch (const std::exception& e) {
      append_event(std::string("Varredura VRAM: falha ao salvar relatório — ") + e.what());
    }
  }
  if (reaction.stop_reason && run_->running && !run_->stopping) stop_test(*reaction.stop_reason);
}

void OrvoStressApp::drain_status_queue() {
  try {
    // Without evidence the queue is left undrained, so messages are not taken out with nothing to
    // record them.
    if (!run_->status_queue || !run_->evidence) return;
    for (const auto& msg : run_->status_queue->drain()) {
      try {
        // Noted before the evidence looks at the message, so one that throws further on still
        // counts as a sign of life from its worker.
        run_->worker_watch.heard(msg.source, scheduler_->now_ms(), msg.kind == StatusKind::stopped);
        const verdict::Reaction reaction = run_->evidence->take(msg, run_context());
        // The panels and run flags are updated before the reaction is applied, so a stop that it
        // asks for finds the phase flags and clean memory sources already current.
        hand_to_panels(msg);
        apply_reaction(reaction);
      } catch (...) {
        // One message costs only itself.
      }
    }
  } catch (...) {
  }
}

// Reposts itself, whether or not a run is active, so one call keeps it going and a second call
// would add a second loop. The drain swallows its own exceptions, so the repost is reached.
void OrvoStressApp::poll_worker_messages() {
  drain_status_queue();
  scheduler_->post(kPollMs, [this] { poll_worker_messages(); });
}

// The window's own part of a message: the GPU phase flags, the panels of its domain, and the
// memory workers that ended cleanly.
void OrvoStressApp::hand_to_panels(const engines::StatusMessage& msg) {
  const auto j = payload(msg.message);
  const bool object = j && j->is_object();
  BaseTestPanel* gpu = built_panel("GPU");
  BaseTestPanel* ram = built_panel("MEMÓRIA");
  BaseTestPanel* disk = built_panel("ARMAZENAMENTO");
  switch (msg.kind) {
    case StatusKind::gpu_phase: {
      if (!object) return;
      // Trimmed and lowercased, so " Hold " matches "hold". A missing phase becomes empty text,
      // which leaves both flags as they were while the label and detail below are still replaced.
      const std::string phase = lowered(trimmed(common::get_string(*j, "phase").value_or("")));
      if (phase == "hard_stress") {
        // The two flags are set as a pair and are not both true after any branch. The tracking
        // tick reads them for the clock display and the run rules.
        run_->hard_stress_phase_active = true;
        run_->gpu_mats_hold_active = false;
      } else if (phase == "hold" || phase == "mats") {
        run_->hard_stress_phase_active = false;
        run_->gpu_mats_hold_active = true;
      } else if (!phase.empty()) {
        run_->hard_stress_phase_active = false;
        run_->gpu_mats_hold_active = false;
      }
      run_->gpu_phase_label = common::get_string(*j, "label").value_or(phase);
      run_->gpu_phase_detail = common::get_string(*j, "detail").value_or("");
      if (gpu) gpu->set_gpu_phase(*j);
      return;
    }
    case StatusKind::gpu_allocation:
      // The scan files name the pool their cycles ran on, also when it was sized after them.
      if (object && !run_->mats_files.empty()) run_->mats_files["allocation"] = *j;
      if (gpu && object) gpu->set_gpu_allocation(*j);
      return;
    case StatusKind::gpu_telemetry:
      if (gpu && object) gpu->set_gpu_telemetry(*j);
      return;
    case StatusKind::gpu_engine_report: {
      if (!gpu || !object) return;
      // Takes "engine" if it is not empty, then "backend", then "?".
      std::string engine = common::get_nonempty_string(*j, "engine")
                               .value_or(common::get_nonempty_string(*j, "backend").value_or("?"));
      const Json* mb = common::get_value(*j, "allocated_mb");
      const std::string detail =
          mb && !mb->is_null() ? fmt::format("{} MB", common::dump(*mb, {.indent = -1})) : "";
      const Json* passed = common::get_value(*j, "passed");
      if (!passed || passed->is_null()) passed = common::get_value(*j, "ok");
      // A report with neither "passed" nor "ok" counts as OK, but a value that is present must be
      // boolean true. So {"ok": false} gives FALHA, and so does a non-boolean such as "passed": 1.
      const bool ok = !passed || passed->is_null() || (passed->is_boolean() && passed->get<bool>());
      gpu->set_engine_status(engine, ok ? "OK" : "FALHA", detail);
      return;
    }
    case StatusKind::gpu_graphics: {
      if (!gpu || !object) return;
      const std::string backend = common::get_string(*j, "backend").value_or("");
      if (backend.empty()) return;
      const std::string key = engine_key(backend);
      const std::string now = gpu->engine_status(key).value_or("—");
      // A 3D result only adds to an engine already marked OK. One that failed, or has no status
      // yet and so reads "—", stays as it is.
      if (!now.starts_with("OK")) return;
      // Drops the old detail before adding the new one: "OK · 512 MB" is cut to "OK". With no "·"
      // in the text, find gives npos and substr keeps all of it.
      gpu->set_engine_status(key, trimmed(now.substr(0, now.find("·"))), "3D OK");
      return;
    }
    case StatusKind::ram_progress:
      if (ram) ram->apply_ram_progress(object ? *j : Json::object());
      return;
    case StatusKind::ram_summary: {
      const Json record = object ? *j : Json::object();
      const Json* ok = common::get_value(record, "ok");
      // Only an explicit boolean true counts as clean. The set is keyed by source, so a worker
      // that reports twice is counted once when the tick compares the set's size with the number
      // of workers.
      if (ok && ok->is_boolean() && ok->get<bool>()) run_->ram_clean_sources.insert(msg.source);
      if (ram) ram->apply_ram_summary(record);
      return;
    }
    case StatusKind::storage_progress: {
      // The text is a phase, a bar and a percentage. Splitting at the last bar lets the phase hold
      // bars too: "a|b|40" gives "a|b" and 40. Without a bar or a readable number the message is
      // dropped.
      const auto bar = msg.message.rfind('|');
      if (bar == std::string::npos) return;
      const auto pct = common::parse_number(msg.message.substr(bar + 1));
      if (!pct) return;
      if (disk) disk->set_progress(*pct, msg.message.substr(0, bar));
      if (run_->test_name == "COMPLETO") {
        // Disk progress fills the last quarter of the staged run's bar: 0 gives 75, 50 gives (3 +
        // 0.5) / 4 = 87.5, and 100 gives 100. The clamp keeps a stray value inside that quarter.
        progress_var_.set((3.0 + std::clamp(*pct, 0.0, 100.0) / 100.0) / 4.0 * 100.0);
        for (auto& [stage, result] : run_->completo.results) {
          if (stage != "DISCO" || result.status != "running") continue;
          const std::string phase = msg.message.substr(0, bar);
          const std::string percent = fmt::format("{:.0f}%", std::clamp(*pct, 0.0, 100.0));
          result.detail =
              phase.empty() ? percent : verdict::storage_phase_name(phase) + "… " + percent;
        }
        completo_refresh_ui(*pct);
      }
      return;
    }
    case StatusKind::storage_smart: {
      if (!j || !j->is_array()) return;
      std::vector<diskevents::StorageDevice> devices;
      for (const auto& row : *j) {
        if (row.is_object()) devices.push_back(diskevents::storage_device_from_json(row));
      }
      // Chosen again from each reading, and kept in the run because both the live panel data and
      // the recorded samples use it.
      run_->storage_primary = diskevents::pick_primary_nvme(devices);
      if (disk) disk->apply_smart_live(*j);
      return;
    }
    case StatusKind::storage_result:
      if (disk && object) disk->set_benchmark_result(*j);
      // Asked for even when the payload is unreadable or the disk panel is not built, so a staged
      // run does not wait on what can be displayed.
      if (run_->completo.staged) completo_request_advance();
      return;
    default:
      return;
  }
}

void OrvoStressApp::drain_gpu_events() {
  if (!run_->gpu_watcher || !run_->evidence) return;
  std::vector<diskevents::GpuWindowsEvent> events;
  try {
    events = run_->gpu_watcher->poll();
  } catch (...) {
    return;
  }
  // Outside the try on purpose of scope: a failed poll is dropped quietly, while an exception
  // raised here reaches the dashboard tick, which logs it and still schedules the next tick.
  for (const auto& e : events) apply_reaction(run_->evidence->take_gpu_event(e));
}

void OrvoStressApp::drain_whea_events() {
  if (!run_->whea_watcher || !run_->evidence) return;
  std::vector<diskevents::WheaEvent> events;
  try {
    events = run_->whea_watcher->poll();
  } catch (...) {
    return;
  }
  for (const auto& e : events) {
    apply_reaction(run_->evidence->take_whea_event(e));
    if (BaseTestPanel* panel = built_panel("EVENTOS")) {
      try {
        // The panel receives the whole session list rather than the new event alone, so it is
        // rebuilt from the evidence after each event. A failure here does not hold up the
        // remaining events.
        Json all = Json::array();
        for (const auto& w : run_->evidence->evidence().whea_events)
          all.push_back(diskevents::to_json(w));
        panel->update_session_whea(all);
      } catch (...) {
      }
    }
  }
}

void OrvoStressApp::watch_workers() {
  // Cleared before the check on processes, so workers from an earlier run are not still watched
  // when there is nothing to watch now.
  run_->worker_watch.clear();
  if (!run_->processes) return;
  const std::int64_t now = scheduler_->now_ms();
  // A memory worker holds its bit-fade pattern in silence.
  const auto hold_ms =
      static_cast<std::int64_t>(std::max(0.0, ram_worker_options(settings_).bitfade_s) * 1000.0);
  // All workers start from the same moment, and unnamed ones are skipped. Sources starting with
  // "RAM" get the bit-fade time as allowed silence, so a hold of 90 s gives 90000 ms; the others
  // get 0.
  run_->processes->for_each_named([&](platform::WorkerProcess&, const std::string& source) {
    if (source.empty()) return;
    run_->worker_watch.begin(source, now, source.starts_with("RAM") ? hold_ms : 0);
  });
}

// Finds workers that ended or went silent, in three steps whose order matters: collect the ended
// processes, drain the queue, then ask the watch about each. Draining first could miss a message
// sent just before a process ended. The texts returned are already logged, and recorded if there
// is evidence.
std::vector<std::string> OrvoStressApp::name_lost_workers() {
  // Holds copies of the source and end, because the drain below can restart the GPU worker and
  // take its process out of the list.
  std::vector<std::pair<std::string, platform::WorkerEnd>> ended;
  if (run_->processes) {
    run_->processes->for_each_named([&](platform::WorkerProcess& p, const std::string& source) {
      // A wait of 0 ms only asks whether the process has ended and does not block the tick.
      if (!run_->worker_watch.watches(source) || !p.wait(std::chrono::milliseconds(0))) return;
      if (auto end = p.end()) ended.emplace_back(source, *end);
    });
  }
  drain_status_queue();  // an end message read with the process's last words counts
  std::vector<std::string> texts;
  for (const auto& [source, end] : ended) {
    if (auto text = run_->worker_watch.ended(source, end)) texts.push_back(std::move(*text));
  }
  for (auto& text : run_->worker_watch.newly_hung(scheduler_->now_ms())) {
    texts.push_back(std::move(text));
  }
  for (const auto& text : texts) {
    if (run_->evidence) {
      auto& errors = run_->evidence->evidence().errors;
      // The same text is recorded once in the errors, though it is logged each time it is found.
      if (std::find(errors.begin(), errors.end(), text) == errors.end()) errors.push_back(text);
    }
    append_event(text);
  }
  return texts;
}

// Replaces the GPU worker and returns true only if a new one started. Both the evidence's
// reactions and the run rules come here, so the checks on run state and on the restart budget are
// made in this one place.
bool OrvoStressApp::respawn_gpu_worker(const std::string& reason) {
  if (!run_->running || run_->stopping || !run_->gpu_test_active) return false;
  if (!run_->gpu_worker_args || !run_->stop_event || !run_->status_queue || !run_->processes) {
    return false;
  }
  const int budget = settings_.bounded(&SettingsVars::tdr_resume_max_var);
  // With a budget of 3, counts 0, 1 and 2 allow a restart and count 3 refuses it.
  if (run_->gpu_resume_count >= budget) return false;

  if (run_->gpu_process) {
    // Taking the old worker out of the list moves its ownership here, so later ticks no longer
    // count it. The raw pointer is cleared next, before the process can be destroyed.
    std::unique_ptr<platform::WorkerProcess> old = run_->processes->take(run_->gpu_process);
    run_->gpu_process = nullptr;
    try {
      if (old && old->running()) old->terminate();
    } catch (...) {
    }
    // Up to 2 s more to end by itself, on a thread of its own: a worker stuck in the driver
    // would otherwise hold the window. Its handle then kills and reaps it there.
    if (old) {
      std::thread([gone = std::shared_ptr<platform::WorkerProcess>(std::move(old))] {
        gone->wait(std::chrono::milliseconds(2000));
      }).detach();
    }
  }
  std::string error;
  auto fresh =
      engines::start_worker(services_.worker_kinds, run_->gpu_worker_kind, *run_->gpu_worker_args,
                            *run_->stop_event, run_->status_queue, &error);
  // After a failed start the old worker is already gone, gpu_process stays null and the restart
  // count is unchanged.
  if (!fresh) {
    append_event("GPU: falha ao retomar após TDR — " + error);
    return false;
  }
  // The raw pointer only observes; the process list owns the worker. It has to be read before the
  // move empties the unique_ptr.
  run_->gpu_process = fresh.get();
  run_->processes->add(std::move(fresh));
  ++run_->gpu_resume_count;

  const std::string time = QTime::currentTime().toString(QStringLiteral("HH:mm:ss")).toStdString();
  std::optional<double> elapsed;
  if (run_->started_at_ms > 0 || run_->running) {
    elapsed = static_cast<double>(scheduler_->now_ms() - run_->started_at_ms) / 1000.0;
  }
  if (run_->evidence) {
    run_->evidence->evidence().gpu_tdr_timeline.push_back(
        tdr_entry(time, reason, run_->gpu_resume_count, budget, elapsed));
  }
  append_event(
      fmt::format("GPU: {} · retomada {}/{} (t={})", reason, run_->gpu_resume_count, budget, time));
  return true;
}

// Runs on its own thread until sampler_stop_ is set. It hands results to the dashboard through
// latest_snapshot_ and latest_sensors_, which are touched only under snapshot_lock_.
void OrvoStressApp::snapshot_sampler_loop() {
  while (!sampler_stop_.load()) {
    try {
      std::optional<sensors::Snapshot> snap;
      if (services_.read_snapshot) snap = services_.read_snapshot();
      std::optional<sensors::SensorSnapshot> sensed;
      // Sensors are read once a panel wants them or priming has had an answer. The inner try lets
      // a sensor failure pass without losing the snapshot taken just before.
      if ((sensors_wanted_flag_.load() || sensors_primed_.load()) && services_.sensor_snapshot) {
        try {
          sensed = services_.sensor_snapshot();
        } catch (...) {
        }
      }
      // Locked only after the slow reads, so the UI thread waits at most for two moves. An empty
      // result leaves the previous reading in place.
      std::lock_guard lock(snapshot_lock_);
      if (snap) latest_snapshot_ = std::move(snap);
      if (sensed) latest_sensors_ = std::move(sensed);
    } catch (...) {
    }
    // Worked out once per round, so a run that starts during a pause changes the pace from the
    // next round on.
    const double pause = sampler_pause_s(services_.profile, running_flag_.load());
    // Short naps, so a closing window does not wait for a whole pause.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(pause);
    while (!sampler_stop_.load() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

// Asks the sensors for a first answer and reposts itself until there is data, a lasting error or
// no tries left. Each outcome has its own delay and limit, and an exception ends the attempts.
void OrvoStressApp::prime_sensors() {
  if (!services_.sensor_snapshot) return;
  sensors::SensorSnapshot s;
  try {
    s = services_.sensor_snapshot();
  } catch (const std::exception& e) {
    append_event(std::string("Sensores: falha ao iniciar — ") + e.what());
    return;
  } catch (...) {
    append_event("Sensores: falha ao iniciar — erro desconhecido");
    return;
  }
  // One count serves all the branches, so tries spent while the sensors initialise also count
  // towards the limits of 8 and 20 below.
  const int attempt = ++prime_attempts_;
  // From here on the sampler thread reads the sensors even if no panel has asked for them.
  sensors_primed_ = true;  // the bridge has answered
  const std::string error = s.error.value_or("");
  if (lowered(error).find("inicializando") != std::string::npos) {
    // Retried every 2 s with no limit, but logged only on tries 1, 4, 8, 12 and so on, to keep the
    // log short.
    if (attempt == 1 || attempt % 4 == 0) append_event("Sensores: " + error);
    scheduler_->post(2000, [this] { prime_sensors(); });
    return;
  }
  if (s.available) {
    std::string cpu;
    if (s.cpu_package_temperature_c) {
      cpu = fmt::format("CPU {}°C · ", std::lround(*s.cpu_package_temperature_c));
    }
    append_event(fmt::format("Sensores OK ({}): {}{} fan(s) · {} tensão(ões) · {} temp. placa",
                             s.source, cpu, s.fans.size(), s.voltages.size(),
                             s.motherboard_temperatures.size()));
    return;
  }
  if (!error.empty()) {
    append_event("Sensores: " + error);
    if (!services_.admin && lowered(error).find("admin") != std::string::npos) {
      append_event("Feche e reabra aceitando o UAC, ou use run.bat.");
    }
    // Tries 1 to 8 each schedule another, so the ninth is the last one made for a lasting error.
    if (attempt <= 8) scheduler_->post(2500, [this] { prime_sensors(); });
    return;
  }
  if (attempt == 1) append_event("Sensores: aguardando SensorHelper / Ring0...");
  // Tries 1 to 20 each schedule the next after 1.5 s, so if nothing ever arrives the closing
  // message comes on try 21, after about 30 s of waiting.
  if (attempt <= 20) {
    scheduler_->post(1500, [this] { prime_sensors(); });
    return;
  }
  append_event(services_.admin ? "Sensores: sem dados após espera. Feche outras cópias do Orvo "
                                 "Vantrex/LibreHardwareMonitor e reabra o programa."
                               : "Sensores: sem dados após espera. Feche outras cópias do Orvo "
                                 "Vantrex/LibreHardwareMonitor e reabra como admin.");
}

// One tick: publish flags to the sampler, take in watcher events, copy the latest readings, update
// throttling and the active panel, then track the run. It reposts itself outside the try, so a
// failed tick is logged and the next one still comes.
void OrvoStressApp::update_dashboard() {
  // The sampler thread reads these copies instead of the run state, which belongs to the UI
  // thread.
  running_flag_ = run_->running;
  sensors_wanted_flag_ = sensors_wanted_;
  try {
    // Drained before tracking, so a driver event found in this tick already counts when the run
    // rules are applied further down.
    drain_gpu_events();
    drain_whea_events();
    std::optional<sensors::Snapshot> snap;
    std::optional<sensors::SensorSnapshot> sensed;
    {
      // Copied under the lock and used outside it, so the sampler is not held up while panels
      // redraw.
      std::lock_guard lock(snapshot_lock_);
      snap = latest_snapshot_;
      sensed = latest_sensors_;
    }
    // Until the sampler has delivered its first snapshot, the reading is taken directly on this
    // thread.
    if (!snap && services_.read_snapshot) snap = services_.read_snapshot();
    if (snap) {
      sensors::ThrottleSample t;
      t.cpu_percent = snap->cpu_percent;
      t.clock_mhz = snap->cpu_frequency_mhz;
      t.temp_c = snap->cpu_temperature_c;
      t.on_ac = snap->on_ac_power;
      if (adapter_status_) t.adapter_warning = adapter_status_->warning;
      // Updated before the panel data and the run sample are built, since both read
      // throttle_state_ and should show the same tick.
      throttle_state_ = throttle_analyzer_->update(t);
      if (throttle_state_.event) {
        Json e = sensors::to_json(throttle_state_);
        // Seconds into the run, to one decimal: 12345 ms / 100 rounds to 123, then / 10 gives
        // 12.3. Outside a run it is 0.
        e["second"] =
            run_->running
                ? std::round(static_cast<double>(scheduler_->now_ms() - run_->started_at_ms) /
                             100.0) /
                      10.0
                : 0.0;
        run_->throttling_events.push_back(std::move(e));
        append_event("CPU: " + throttle_state_.message);
      }
      LiveExtra extra;
      extra.values["battery_live"] = battery_live_ ? battery_json(*battery_live_) : Json();
      extra.values["adapter_status"] = adapter_status_ ? Json(*adapter_status_) : Json();
      extra.values["throttle"] = sensors::to_json(throttle_state_);
      extra.values["sensor_snapshot"] = sensed ? sensors::to_json(*sensed) : Json();
      extra.values["storage_primary"] = run_->storage_primary ? *run_->storage_primary : Json();
      extra.values["storage_queue"] = nullptr;
      // Kept in a member because the panel is passed its address; a local would be gone after this
      // tick.
      live_extra_ = std::move(extra);
      if (active_panel_) {
        try {
          active_panel_->update_live(*snap, &live_extra_);
        } catch (...) {
        }
      }
      if (run_->running) track(*snap);
    }
  } catch (const std::exception& e) {
    append_event(std::string("Monitoramento: ") + e.what());
  } catch (...) {
    append_event("Monitoramento: erro desconhecido");
  }
  scheduler_->post(dashboard_delay_ms(services_.profile, run_->running),
                   [this] { update_dashboard(); });
}

// Records one sample for each tick of a run, then applies the rules that may restart the GPU
// worker or stop the run. A COMPLETO run branches off after the sample.
void OrvoStressApp::track(const sensors::Snapshot& snapshot) {
  const double elapsed = static_cast<double>(scheduler_->now_ms() - run_->started_at_ms) / 1000.0;
  const double duration = run_->duration_seconds;
  const bool completo = run_->test_name == "COMPLETO";
  if (!completo) {
    std::optional<ChipPhase> phase;
    if (run_->gpu_mats_hold_active || run_->hard_stress_phase_active) {
      phase = ChipPhase{run_->gpu_phase_label, run_->gpu_phase_detail};
    }
    const ChipClock chip = chip_clock(elapsed, duration, phase);
    timer_var_.set(chip.clock);
    if (timer_hint_) timer_hint_->setText(QString::fromStdString(chip.hint));
    // 90 s of a 300 s run shows 30. A duration of 0 shows 0 instead of dividing by it, and a run
    // past its time stays at 100.
    progress_var_.set(duration > 0 ? std::min(100.0, elapsed / duration * 100.0) : 0.0);
  }

  std::optional<verdict::StorageDevice> drive;
  if (run_->storage_primary) drive = diskevents::storage_device_from_json(*run_->storage_primary);
  // The input only borrows: its pointers lead to this function's locals and to members, so they
  // must not be kept beyond the run_sample call.
  SampleInput s;
  s.elapsed_s = elapsed;
  s.snapshot = &snapshot;
  s.battery = battery_live_ ? &*battery_live_ : nullptr;
  s.adapter = adapter_status_ ? &*adapter_status_ : nullptr;
  s.throttle = &throttle_state_;
  s.drive = drive ? &*drive : nullptr;
  if (run_->completo.staged) s.completo_stage = run_->completo.index;
  run_->samples.push_back(run_sample(s));
  if (completo) {  // the staged run keeps its own rules
    if (run_->completo.staged) completo_track_tick(snapshot, elapsed);
    note_charger(snapshot);
    return;
  }

  // The rules rest while a stop is in progress, but the charger is still noted below.
  if (!run_->stopping) {
    TrackInput in;
    in.elapsed_s = elapsed;
    in.duration_s = run_->duration_seconds;
    in.cpu_temp_c = snapshot.cpu_temperature_c;
    in.gpu_temp_c = snapshot.gpu_temperature_c;
    in.temp_limit_c = settings_.bounded(&SettingsVars::temp_limit_var);
    in.gpu_temp_limit_c = settings_.bounded(&SettingsVars::gpu_temp_limit_var);
    in.gpu_test_active = run_->gpu_test_active;
    in.hard_stress_phase = run_->hard_stress_phase_active;
    in.hold_phase = run_->gpu_mats_hold_active;
    in.workers_ready = run_->workers_ready;
    if (run_->processes) {
      // A worker counts as ended once its last words have been read, and those are taken in
      // before the rules look at what the run has reported.
      run_->processes->for_each([&](platform::WorkerProcess& p) {
        ++in.workers;
        const bool alive = !p.wait(std::chrono::milliseconds(0));
        if (alive) ++in.workers_alive;
        if (&p == run_->gpu_process) in.gpu_worker_alive = alive;
      });
    }
    drain_status_queue();
    in.stopping = run_->stopping;  // what was just taken in may have asked for the stop
    // A worker that died or hangs while the others go on would otherwise never end the run.
    if (!in.stopping && in.workers_ready && in.elapsed_s >= kEarlyEndGraceS) {
      const std::vector<std::string> lost = name_lost_workers();
      // Stops here only if other workers are still alive; if all have ended, the run rules below
      // decide. The first text becomes the stop reason, and the others are already logged.
      if (!lost.empty() && in.workers_alive > 0 && !run_->stopping) {
        stop_test(lost.front());
        in.stopping = true;
      }
      // Looking for lost workers drains the queue again, and a message taken there may itself have
      // begun the stop.
      in.stopping = in.stopping || run_->stopping;
    }
    // Needs as many distinct clean sources as there are workers: with 4 workers, 3 clean summaries
    // are not enough. The test for more than 0 workers keeps 0 >= 0 from passing as done.
    in.ram_passes_done = run_->test_name == "MEMÓRIA" && in.workers > 0 &&
                         static_cast<int>(run_->ram_clean_sources.size()) >= in.workers;
    if (run_->evidence) {
      const auto& ev = run_->evidence->evidence();
      in.scan_recorded = !ev.mats_cycles.empty();
      // Also true when no cycle is recorded, so it means something only together with
      // scan_recorded. A cycle without an error total counts as 0 errors.
      in.scan_clean = std::none_of(ev.mats_cycles.begin(), ev.mats_cycles.end(),
                                   [](const auto& c) { return c.total_errors.value_or(0) > 0; });
      in.allocated_mb = static_cast<double>(ev.gpu_allocation.allocated_mb.value_or(0));
      // Either an earlier restart in this run's timeline or one Windows GPU event of a kind other
      // than "other" is enough.
      in.driver_reset_confirmed =
          !ev.gpu_tdr_timeline.empty() ||
          std::any_of(ev.gpu_windows_events.begin(), ev.gpu_windows_events.end(),
                      [](const auto& e) { return e.kind != diskevents::GpuEventKind::other; });
    }
    TrackOutcome out = apply_run_rules(in, run_->thermal_over_streak);
    // When the rules ask for a restart and it is refused or fails, the run ends with the
    // restarts-spent text as both error and stop reason.
    if (out.restart_gpu && !respawn_gpu_worker(std::string(GPU_LOST_UNDER_LOAD))) {
      out.error = std::string(GPU_RESTARTS_SPENT);
      out.stop = std::string(GPU_RESTARTS_SPENT);
    }
    if (out.error && run_->evidence) {
      auto& errors = run_->evidence->evidence().errors;
      errors.push_back(*out.error);
    }
    if (out.stop && !run_->stopping) stop_test(*out.stop);  // during a stop it would force it
  }
  note_charger(snapshot);
}

// Logs only changes. The first known reading is just stored, and an unknown one leaves the last
// known state alone, so plugged, unknown, unplugged still logs one removal.
void OrvoStressApp::note_charger(const sensors::Snapshot& snapshot) {
  if (!snapshot.on_ac_power) return;
  const bool now = *snapshot.on_ac_power;
  if (run_->ac_plugged_last && *run_->ac_plugged_last && !now) {
    append_event(
        "Fonte: carregador removido — Windows pode limitar clock/potência na bateria (workers "
        "continuam; carga pode parecer baixa)");
  } else if (run_->ac_plugged_last && !*run_->ac_plugged_last && now) {
    append_event("Fonte: carregador reconectado");
  }
  run_->ac_plugged_last = now;
}

}  // namespace orvo::window
