/*
 * Runs the main window against real worker processes that play scripted messages, while a
 * hand-moved clock drives its timers, and checks where each message ends up. A rig supplies the
 * clock, dialogs, temporary folder and recording panels, and its variants add a settable sensor
 * snapshot or a list of sensor answers. Tests build the rig, then the app from its services, begin
 * a run by hand and set run state directly before moving the clock. Two kinds of time are in play:
 * worker processes need real milliseconds, while the window's own rules follow the manual clock,
 * so waits advance both. Results are read back from the run's evidence, the event log and the
 * calls noted by the panels.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <array>
#include <thread>

#include "engines/testing/worker_test_kinds.h"
#include "testing/qt_test_app.h"
#include "testing/test_util.h"
#include "verdict/completo_stages.h"
#include "window/shell/main_window.h"
#include "window/testing/run_by_hand.h"
#include "window/testing/script_worker.h"
#include "window/testing/scripted_dialogs.h"

namespace orvo::window {
namespace {

using common::Json;
using engines::StatusKind;
using engines::StatusMessage;
using testing::ScriptEnd;
using testing::start_script;

// Notes every call a run makes on it, as "operation argument".
class RecordingPanel : public BaseTestPanel {
 public:
  RecordingPanel(QWidget* parent, std::string key) : BaseTestPanel(parent, std::move(key)) {}
  void set_gpu_phase(const Json& j) override { note("set_gpu_phase", j["phase"]); }
  void set_gpu_allocation(const Json& j) override { note("set_gpu_allocation", j["allocated_mb"]); }
  void set_gpu_telemetry(const Json& j) override { note("set_gpu_telemetry", j["temp_c"]); }
  void set_engine_status(const std::string& engine, const std::string& status,
                         const std::string& detail) override {
    // Stored as well as noted, so engine_status can answer with the last status set for that
    // engine. An engine never set answers nullopt, not an empty string.
    statuses[engine] = status;
    calls.push_back("set_engine_status " + engine + "|" + status + "|" + detail);
  }
  std::optional<std::string> engine_status(const std::string& engine) const override {
    const auto it = statuses.find(engine);
    if (it == statuses.end()) return std::nullopt;
    return it->second;
  }
  void apply_ram_progress(const Json& j) override { note("apply_ram_progress", j["pass"]); }
  void apply_ram_summary(const Json& j) override { note("apply_ram_summary", j["ok"]); }
  void set_progress(double pct, const std::string& phase) override {
    // The percentage is cut to a whole number, not rounded: 42.9 would be noted as 42.
    calls.push_back("set_progress " + phase + "|" + std::to_string(static_cast<int>(pct)));
  }
  // Only the length of the list is noted, so a list with one disk reads "apply_smart_live 1"
  // whatever the disk's values are.
  void apply_smart_live(const Json& j) override { note("apply_smart_live", Json(j.size())); }
  void set_benchmark_result(const Json& j) override {
    note("set_benchmark_result", j["verify_ok"]);
  }
  void update_session_whea(const Json& j) override { note("update_session_whea", Json(j.size())); }

  std::vector<std::string> calls;
  std::map<std::string, std::string> statuses;

 private:
  // The value is written as JSON, so a string keeps its quotes and inner blanks in the note: the
  // phase " Hold " is expected with both below.
  void note(const std::string& op, const Json& v) {
    calls.push_back(op + " " + common::dump(v, {.indent = -1}));
  }
};

// Must be declared before the app and stay where it is: the services hold the addresses of its
// clock and dialogs, and the panel factories capture this. Declared first, it is destroyed after
// the app that uses them.
struct Rig {
  ManualScheduler clock{1000};
  testing::ScriptedDialogs dialogs;
  // Filled only when a factory runs, so at() throws for a panel that was not built. The pointers
  // do not own the panels, which get the context's host as their parent.
  std::map<std::string, RecordingPanel*> built;
  orvo::testing::TempDir program;  // takes the scan cycles' files

  AppServices services() {
    AppServices s;
    s.scheduler = &clock;
    s.app_dir = program.path();
    s.dialogs = &dialogs;
    s.profile = runtime::normal_boot_profile();
    s.logical_processors = 4;
    s.worker_kinds = engines::testing_support::TEST_BINARY_WORKER_KINDS;
    for (const char* key : {"GPU", "MEMÓRIA", "ARMAZENAMENTO", "EVENTOS"}) {
      // The key is captured as a pointer, which stays valid after the loop because it points to a
      // string literal.
      s.panels.add(key, [this, key](const PanelContext& ctx) {
        auto* p = new RecordingPanel(ctx.host, key);
        built[key] = p;
        return p;
      });
    }
    return s;
  }
};

void begin_by_hand(OrvoStressApp& app, Rig& rig, const std::string& test) {
  testing::begin_by_hand(app, rig.clock, test);
}

// Moves the window's clock in 200 ms steps, each after 10 ms of real time for the workers,
// until done.
bool run_until(Rig& rig, const std::function<bool()>& done, int ms = 30000) {
  return testing::advance_until(rig.clock, done, 200, 10, ms);
}

using testing::logged;

// Three workers send the status kinds between them; the test then follows each message to the
// evidence, the panel and the log, and checks how the one error among them stops the run.
TEST(StatusDrain, EveryKindFromRealWorkersReachesItsPlace) {
  orvo::testing::test_app();
  Rig rig;
  OrvoStressApp app(rig.services());
  // Builds the panels before any message arrives, so the recorders see the calls from the first
  // one on.
  for (const char* key : {"GPU", "MEMÓRIA", "ARMAZENAMENTO", "EVENTOS"}) app.ensure_panel(key);
  begin_by_hand(app, rig, "GPU");

  // The phase is written " Hold " with blanks and a capital. The panel must get it unchanged, yet
  // gpu_mats_hold_active must still turn true, so the run's own reading of the phase has to ignore
  // both.
  const std::vector<StatusMessage> gpu = {
      {StatusKind::gpu_phase, "GPU", R"({"phase": " Hold ", "label": "Segurando VRAM"})"},
      {StatusKind::gpu_allocation, "GPU",
       R"({"allocated_mb": 2048, "target_mb": 4096, "coverage_of_target_pct": 50, "buffer_count": 8})"},
      {StatusKind::gpu_telemetry, "GPU", R"({"temp_c": 71})"},
      {StatusKind::gpu_engine_report, "GPU",
       R"({"engine": "vulkan", "allocated_mb": 512, "duration_s": 3, "passed": true})"},
      {StatusKind::gpu_graphics, "GPU",
       R"({"backend": "Vulkan 1.3", "triangles": 1000, "crc32": "abcd"})"},
      {StatusKind::gpu_alert, "GPU", R"({"kind": "thermal_pause", "message": "pausa térmica"})"},
      {StatusKind::gpu_alert, "GPU", R"({"kind": "thermal_pause", "message": "pausa térmica"})"},
      {StatusKind::mats_report, "GPU", R"({"cycle": 1, "total_errors": 0})"},
  };
  const std::vector<StatusMessage> ram = {
      {StatusKind::ram_progress, "RAM 1", R"({"coverage_percent": 40.0, "pass": 1})"},
      {StatusKind::ram_summary, "RAM 1", R"({"ok": true, "coverage_percent": 100.0, "passes": 1})"},
  };
  // The error names CPU 1 although the disk script sends it: the prefix in the evidence and in the
  // stop reason comes from the message's source, not from the process that delivered it.
  const std::vector<StatusMessage> disk = {
      {StatusKind::ready, "DISCO", "pronto"},
      {StatusKind::storage_progress, "DISCO", "sequential_write|40.0"},
      {StatusKind::storage_progress, "DISCO", "sequential_write|45.0"},
      {StatusKind::storage_smart, "DISCO", R"([{"model": "X", "temperature_c": 44}])"},
      {StatusKind::metric, "DISCO", "42 MB/s"},
      {StatusKind::error, "CPU 1", "algo quebrou"},
      // After the stop: recorded, but no second stop.
      {StatusKind::storage_result, "DISCO", R"({"verify_ok": true})"},
  };
  // The GPU worker stays until the stop, so no restart rule runs while the others start.
  app.run().gpu_process = start_script(app, gpu, ScriptEnd::idle);
  // The mats report is the last message in the GPU script, so waiting for it lets the messages
  // ahead of it through before the other workers start.
  ASSERT_TRUE(run_until(rig, [&] { return app.evidence()->evidence().mats_cycles.size() == 1; }));
  // The torn worker dies in the middle of a line; the stubborn one ignores the stop request. They
  // cover a broken channel and a process that only a kill can end.
  platform::WorkerProcess* torn = start_script(app, ram, ScriptEnd::torn);
  platform::WorkerProcess* stubborn = start_script(app, disk, ScriptEnd::ignore_stop);

  // The error stops the run; from then on the clock moves slowly enough that the stop's grace
  // never runs out, however slow the machine: the workers stay
  // in the run's hands and the status stays PARANDO.
  ASSERT_TRUE(run_until(rig, [&] { return app.run().stop_event->is_set(); }));
  // Each 200 ms step of the clock now gets 250 ms of real time instead of 10, which gives the
  // workers 25 times longer per step to deliver.
  testing::advance_until(
      rig.clock,
      [&] {
        // The benchmark result is the last message in the disk script, and a wait of 0 ms only
        // asks whether the torn worker has exited, without blocking the loop.
        return app.evidence()->evidence().storage_benchmark &&
               torn->wait(std::chrono::milliseconds(0));
      },
      200, 250, 1800);
  testing::advance_until(
      rig.clock, [] { return false; }, 200, 250, 250);  // what the torn worker's channel still had
  // Guards the premise of the checks that follow: with 2500 ms or more on the clock since the stop
  // request, a PARANDO status or a living worker would no longer be certain.
  ASSERT_LT(rig.clock.now_ms() - app.run().stop_requested_at_ms, 2500);

  const verdict::RunEvidence& ev = app.evidence()->evidence();
  EXPECT_EQ(ev.gpu_allocation.allocated_mb, 2048);
  EXPECT_EQ(ev.gpu_telemetry.size(), 1u);
  EXPECT_EQ(ev.gpu_engine_reports.size(), 1u);
  EXPECT_EQ(ev.gpu_graphics.size(), 1u);
  EXPECT_EQ(ev.gpu_alerts.size(), 1u);  // the same alert twice is one
  EXPECT_EQ(ev.mats_cycles.size(), 1u);
  // The summary's 100 must win over the 40 that the earlier progress message reported.
  EXPECT_DOUBLE_EQ(ev.ram_stress.coverage_percent, 100.0);
  EXPECT_EQ(ev.ram_stress.passes, 1);
  EXPECT_EQ(ev.storage.size(), 1u);
  ASSERT_TRUE(ev.storage_benchmark);
  EXPECT_EQ(ev.errors, (std::vector<std::string>{"CPU 1: algo quebrou"}));
  EXPECT_TRUE(app.run().gpu_mats_hold_active);
  EXPECT_FALSE(app.run().hard_stress_phase_active);

  const auto& g = rig.built.at("GPU")->calls;
  // Both vulkan entries go to one engine key: the first comes from the engine report with its 512
  // MB, the second from the graphics message, whose backend reads "Vulkan 1.3". The alerts and the
  // mats report make no panel call.
  EXPECT_EQ(g, (std::vector<std::string>{
                   R"(set_gpu_phase " Hold ")", "set_gpu_allocation 2048", "set_gpu_telemetry 71",
                   "set_engine_status vulkan|OK|512 MB", "set_engine_status vulkan|OK|3D OK"}));
  EXPECT_EQ(rig.built.at("MEMÓRIA")->calls,
            (std::vector<std::string>{"apply_ram_progress 1", "apply_ram_summary true"}));
  // Progress reaches the panel both times, at 40 and 45, though the phase is the same. The ready,
  // metric and error messages make no call here.
  EXPECT_EQ(rig.built.at("ARMAZENAMENTO")->calls,
            (std::vector<std::string>{"set_progress sequential_write|40",
                                      "set_progress sequential_write|45", "apply_smart_live 1",
                                      "set_benchmark_result true"}));

  // The pool line joins several fields of the allocation message: 2048 of 4096 MB, 50 percent of
  // the target, 8 buffers.
  for (const char* line :
       {"GPU: Segurando VRAM", "GPU: pool 2048/4096 MB (50% meta · 8 buf)", "GPU: pausa térmica",
        "RAM 1: cobertura 100", "DISCO: gravação sequencial…", "DISCO: pronto",
        "DISCO: benchmark/fila concluído", "DISCO: 42 MB/s", "CPU 1: algo quebrou"}) {
    EXPECT_TRUE(logged(app, line)) << line;
  }
  // The log names a disk phase when it begins, not at each progress message, so two
  // sequential_write updates leave one line.
  int phase_lines = 0;
  for (const auto& l : app.events())
    phase_lines += l.find("gravação sequencial") != std::string::npos;
  EXPECT_EQ(phase_lines, 1);

  // The half line the RAM worker died in is dropped; what it sent whole arrived.
  EXPECT_FALSE(logged(app, "TORN"));
  EXPECT_FALSE(logged(app, "meia linh"));
  // The torn half line must not be counted as an unreadable frame either.
  EXPECT_EQ(app.run().status_queue->unreadable_frames(), 0u);

  // The first failure stops the run once; a worker that ignores the stop outlives it until killed.
  EXPECT_EQ(app.run().stop_reason, "Falha — CPU 1: algo quebrou");
  EXPECT_EQ(app.status_var().get(), "PARANDO");
  EXPECT_TRUE(app.run().stop_event->is_set());
  // This wait uses real time while the manual clock stands still, so no stop timer can fire
  // meanwhile. False means the process is still alive after 400 ms.
  EXPECT_FALSE(stubborn->wait(std::chrono::milliseconds(400)));
  app.kill_stress_processes(true);
  EXPECT_TRUE(stubborn->wait(std::chrono::milliseconds(5000)));
}

// A watcher whose source gives `count` TDR events, once.
std::shared_ptr<diskevents::HwEventWatcher<diskevents::GpuWindowsEvent>> tdr_watcher(int count) {
  // Shared, because the fetcher is copied into the watcher and outlives this function, and its
  // copies must agree on whether the events were already given.
  auto given = std::make_shared<bool>(false);
  diskevents::EventFetcher<diskevents::GpuWindowsEvent> fetch = [given, count](auto) {
    diskevents::FetchResult<diskevents::GpuWindowsEvent> r;
    // Later polls get an empty result, so the number of events stays exactly at count however
    // often the watcher asks.
    if (*given) return r;
    *given = true;
    for (int i = 0; i < count; ++i) {
      diskevents::GpuWindowsEvent e;
      e.provider = "Display";
      e.id = 4101;
      e.kind = diskevents::GpuEventKind::tdr;
      // The double blank and the line break are deliberate: the log must show the text on one line
      // with single blanks, as "driver parou de responder".
      e.message = "driver  parou\nde responder";
      // The events are equal except for this number, which runs from 1 to count; the test expects
      // each to be recorded as an event of its own.
      e.record_id = i + 1;
      r.events.push_back(e);
    }
    return r;
  };
  auto w = std::make_shared<diskevents::HwEventWatcher<diskevents::GpuWindowsEvent>>(
      diskevents::WatcherConfig{"test", 1.0, false, false, ""}, fetch, std::nullopt, 1.0);
  // Already running when returned, so the caller has to stop it.
  w->start();
  return w;
}

// Feeds six GPU resets to a run and checks that restarts end at the configured number or at five,
// whichever is smaller, while the resets themselves are still recorded in full.
TEST(GpuRespawn, EachResetRestartsTheWorkerWithinItsBudget) {
  orvo::testing::test_app();
  struct Case {
    int configured, restarts;
  };
  // Traced with six resets: 0 allows no restart, 3 allows three, 5 allows five and leaves the
  // sixth without one, and 9 is capped at five, so its entries read 1/5 to 5/5.
  for (const Case c : {Case{0, 0}, Case{3, 3}, Case{5, 5}, Case{9, 5}}) {
    Rig rig;
    OrvoStressApp app(rig.services());
    app.settings().tdr_resume_max_var.set(c.configured);
    begin_by_hand(app, rig, "GPU");
    // The kind and arguments describe the worker that a restart launches. The first worker below
    // gets an empty script instead, so a "GPU: compute" line can only come from a restarted one.
    app.run().gpu_worker_kind = std::string(testing::kScriptWorkerKind);
    app.run().gpu_worker_args = testing::script_args(
        {{StatusKind::gpu_phase, "GPU", R"({"phase": "compute"})"}}, ScriptEnd::idle);
    app.run().gpu_process = start_script(app, {}, ScriptEnd::idle);
    app.run().gpu_watcher = tdr_watcher(6);
    app.run().started_at_ms -= 5000;  // the entries show the time since the start

    const auto& ev = app.evidence()->evidence();
    // Once all six resets are recorded there are none left to come, so the restart counts read
    // next are settled.
    ASSERT_TRUE(run_until(rig, [&] { return ev.gpu_windows_events.size() == 6; }));
    EXPECT_EQ(app.run().gpu_resume_count, c.restarts) << c.configured;
    // Asserted rather than expected, because the loop below indexes the timeline up to this count.
    ASSERT_EQ(ev.gpu_tdr_timeline.size(), static_cast<std::size_t>(c.restarts));
    const int budget = std::min(c.configured, 5);
    for (int i = 0; i < c.restarts; ++i) {
      const auto& e = ev.gpu_tdr_timeline[static_cast<std::size_t>(i)];
      EXPECT_EQ(e.reason, "TDR de GPU detectado no log do Windows");
      EXPECT_EQ(e.resume, i + 1);
      EXPECT_EQ(e.max, budget);
      EXPECT_GE(e.elapsed_s, 5.0);
      EXPECT_EQ(e.time.size(), 8u);
      EXPECT_TRUE(logged(app, fmt::format("GPU: TDR de GPU detectado no log do Windows · "
                                          "retomada {}/{} (t={})",
                                          i + 1, budget, e.time)));
    }
    const auto resumes = std::count_if(ev.gpu_alerts.begin(), ev.gpu_alerts.end(), [](auto& a) {
      return a.kind == engines::GpuAlertKind::tdr_resume;
    });
    EXPECT_EQ(resumes, c.restarts);
    // Six resets leave one error entry, and so does the case with no restarts allowed: the error
    // records that resets happened, not how many.
    EXPECT_EQ(
        std::count(ev.errors.begin(), ev.errors.end(), "TDR de GPU detectado no log do Windows"),
        1);
    EXPECT_TRUE(logged(app, "GPU TDR: Display #4101 — driver parou de responder"));
    // Only the newest worker is left, alive, and reports what a fresh GPU worker reports.
    EXPECT_EQ(app.run().processes->size(), 1u);
    // With no restart only the first worker exists, and its empty script never sends the phase, so
    // waiting for the line would run into the time limit.
    if (c.restarts > 0) {
      ASSERT_TRUE(run_until(rig, [&] { return logged(app, "GPU: compute"); }));
    }
    // The watcher is stopped before the workers are killed and before the app goes out of scope at
    // the end of this round.
    app.run().gpu_watcher->stop();
    app.kill_stress_processes(true);
  }
}

// Switches off one condition at a time with the others in place, so each refusal has a single
// cause: the run is stopping, its GPU test is not active, or there are no worker arguments.
TEST(GpuRespawn, NoRestartWhileStoppingOrWithoutAGpuWorker) {
  orvo::testing::test_app();
  Rig rig;
  OrvoStressApp app(rig.services());
  begin_by_hand(app, rig, "GPU");
  app.run().gpu_worker_kind = std::string(testing::kScriptWorkerKind);
  app.run().gpu_worker_args = testing::script_args({}, ScriptEnd::idle);
  app.run().stopping = true;
  EXPECT_FALSE(app.respawn_gpu_worker("x"));
  app.run().stopping = false;
  app.run().gpu_test_active = false;  // a Completo run outside its GPU stage
  EXPECT_FALSE(app.respawn_gpu_worker("x"));
  app.run().gpu_test_active = true;
  app.run().gpu_worker_args.reset();
  EXPECT_FALSE(app.respawn_gpu_worker("x"));
  // A refused restart must leave no trace: no process started and no timeline entry that would use
  // up the budget.
  EXPECT_EQ(app.run().processes->size(), 0u);
  EXPECT_TRUE(app.evidence()->evidence().gpu_tdr_timeline.empty());
}

// The dashboard tick on the fake clock, reading a snapshot the test sets.
struct TickRig : Rig {
  sensors::Snapshot snapshot;
  AppServices services() {
    AppServices s = Rig::services();
    s.read_snapshot = [this] { return snapshot; };
    return s;
  }
};

TEST(DashboardTick, ThermalStreakStopsOnceWithItsText) {
  orvo::testing::test_app();
  TickRig rig;
  OrvoStressApp app(rig.services());
  // With the limit at 90, a reading of 95.4 is over it on each tick; the message shows it as 95.
  app.settings().temp_limit_var.set(90);
  begin_by_hand(app, rig, "CPU");
  rig.snapshot.cpu_temperature_c = 95.4;
  // The ticks are called directly and the clock does not move, so the streak is a count of
  // readings, not a span of time.
  for (int i = 0; i < 5; ++i) app.update_dashboard();
  const auto& errors = app.evidence()->evidence().errors;
  EXPECT_EQ(std::count(errors.begin(), errors.end(), "limite térmico CPU: 95 °C"), 1);
  EXPECT_EQ(app.run().stop_reason, "limite térmico CPU: 95 °C");
  // Sampling goes on after the thermal stop is requested: five ticks give five samples, while the
  // error is recorded once.
  EXPECT_EQ(app.run().samples.size(), 5u);
  // Pins the number of fields in a sample; a change to the sample's layout has to be matched here.
  EXPECT_EQ(app.run().samples[0].size(), 25u);
}

// A dead GPU worker cannot leave its hold phase: the run ends at its duration all the same.
TEST(DashboardTick, AHoldKeepsTheRunPastItsDurationOnlyWhileTheGpuWorkerLives) {
  orvo::testing::test_app();
  TickRig rig;
  OrvoStressApp app(rig.services());
  begin_by_hand(app, rig, "GPU");
  // The time left is read from the detail text: 2.5 minutes are 150 seconds, which the timer shows
  // as 02:30.
  app.run().gpu_process = start_script(
      app,
      {{StatusKind::gpu_phase, "GPU",
        R"({"phase": "hold", "label": "Hold VRAM", "detail": "all-1s · resta 2.5 min"})"}},
      ScriptEnd::ignore_stop);
  ASSERT_TRUE(run_until(rig, [&] { return app.run().gpu_mats_hold_active; }));
  app.run().duration_seconds = 4;  // now behind
  // Ten seconds pass against a duration of four, so only the living worker in its hold keeps the
  // run going.
  rig.clock.advance(10000);
  EXPECT_FALSE(app.run().stopping);
  // The chip names the hold and the time it has left, never "00:00 resta".
  EXPECT_EQ(app.timer_var().get(), "02:30");
  EXPECT_TRUE(app.timer_hint()->text().toStdString().starts_with(
      "02:30 resta de Hold VRAM  ·  além da duração"))
      << app.timer_hint()->text().toStdString();

  app.run().gpu_process->kill();
  // The death has to be real before the clock moves; otherwise the next tick could still find the
  // worker alive and keep the hold.
  ASSERT_TRUE(app.run().gpu_process->wait(std::chrono::milliseconds(5000)));
  rig.clock.advance(800);
  EXPECT_EQ(app.run().stop_reason, "Duração concluída");
  // Ending at the duration wins over the dead worker: the killed process must not be recorded as a
  // failure.
  EXPECT_TRUE(app.evidence()->evidence().errors.empty());
}

// Every sample of a Completo run names its stage, and the disk stage shows its live phase.
TEST(DashboardTick, CompletoSamplesNameTheirStageAndTheDiskStageItsPhase) {
  orvo::testing::test_app();
  TickRig rig;
  OrvoStressApp app(rig.services());
  begin_by_hand(app, rig, "COMPLETO");
  CompletoState& c = app.run().completo;
  // The staged state is filled in by hand, which lets the test choose the stage through index
  // instead of running through the stages in order.
  c.staged = true;
  c.results = verdict::empty_stage_results();
  c.stage_duration_s = 3600;  // no stage ends within the test
  c.stage_started_at_ms = rig.clock.now_ms();
  for (const int stage : {0, 2, 3}) {
    c.index = stage;
    app.update_dashboard();
    // The index picks the name from the array: 0 gives CPU, 2 gives GPU and 3 gives DISCO.
    EXPECT_EQ(app.run().samples.back()["completo_stage"],
              (std::array<const char*, 4>{"CPU", "RAM", "GPU", "DISCO"}[stage]));
  }
  // The last index set above was 3, so the disk stage is the current one; marking its result as
  // running completes the state of a live disk stage.
  for (auto& [name, result] : c.results) {
    if (name == "DISCO") result.status = "running";
  }
  start_script(app, {{StatusKind::storage_progress, "DISCO", "sequential_write|42.4"}},
               ScriptEnd::exit);
  // Reads the results afresh on each call. A missing DISCO entry gives an empty text, the same as
  // no phase yet, so the wait below goes on.
  const auto disk = [&] {
    for (const auto& [name, result] : app.run().completo.results) {
      if (name == "DISCO") return result.detail;
    }
    return std::string();
  };
  ASSERT_TRUE(run_until(rig, [&] { return !disk().empty(); }));
  EXPECT_EQ(disk(), "gravação sequencial… 42%");
}

// Workers that exit by themselves end the run either way. What they sent before decides how: a
// summary makes it a normal end with no error, progress alone makes it a failure that is also
// listed in the errors.
TEST(DashboardTick, MemoryWorkersEndingEarly) {
  orvo::testing::test_app();
  struct Case {
    std::vector<StatusMessage> script;
    std::string stop;
    std::vector<std::string> errors;
  };
  const std::string dead = "processos encerraram inesperadamente";
  const std::vector<Case> cases = {
      // Their pass limit reached: a normal end, not a failure.
      {{{StatusKind::ram_summary, "RAM",
         R"({"ok": true, "coverage_percent": 100.0, "passes": 1})"}},
       "Passes de RAM concluídos",
       {}},
      {{{StatusKind::ram_progress, "RAM", R"({"coverage_percent": 10.0})"}}, dead, {dead}},
  };
  for (const auto& c : cases) {
    TickRig rig;
    OrvoStressApp app(rig.services());
    begin_by_hand(app, rig, "MEMÓRIA");
    for (int i = 0; i < 2; ++i) {
      // Each worker gets its own copy, so changing the source to RAM 1 or RAM 2 leaves the case's
      // script untouched.
      auto script = c.script;
      script[0].source = fmt::format("RAM {}", i + 1);
      start_script(app, script, ScriptEnd::exit);
    }
    // Waits in real time until both processes have exited, so the check at one second shows that
    // the run tolerates dead workers that early, not that they are still alive.
    app.run().processes->for_each(
        [](platform::WorkerProcess& p) { ASSERT_TRUE(p.wait(std::chrono::milliseconds(10000))); });
    rig.clock.advance(1000);
    EXPECT_FALSE(app.run().stopping);  // never within the first 2 s
    ASSERT_TRUE(run_until(rig, [&] { return app.run().stop_reason.has_value(); }));
    EXPECT_EQ(app.run().stop_reason, c.stop);
    EXPECT_EQ(app.evidence()->evidence().errors, c.errors);
  }
}

TEST(DashboardTick, ChargerChangesDuringARunAreLoggedOnce) {
  orvo::testing::test_app();
  TickRig rig;
  OrvoStressApp app(rig.services());
  begin_by_hand(app, rig, "CPU");
  const std::string removed = "Fonte: carregador removido";
  const std::string back = "Fonte: carregador reconectado";
  auto count = [&](const std::string& text) {
    const auto all = app.events();
    return std::count_if(all.begin(), all.end(),
                         [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  // Traced: false is remembered, true logs the first reconnection, nullopt changes nothing, false
  // logs the removal against the remembered true, the repeated false is silent, and true logs the
  // second reconnection.
  for (std::optional<bool> ac :
       std::vector<std::optional<bool>>{false, true, std::nullopt, false, false, true}) {
    rig.snapshot.on_ac_power = ac;
    app.update_dashboard();
  }
  EXPECT_EQ(count(removed), 1);  // the first reading (unplugged) is only remembered
  EXPECT_EQ(count(back), 2);
}

// No run is begun here, so there is no start to count from: the event gets second 0 and the ticks
// keep no samples, while the live values are still filled.
TEST(DashboardTick, AThrottlingEventBetweenRunsIsAtSecondZero) {
  orvo::testing::test_app();
  TickRig rig;
  OrvoStressApp app(rig.services());
  rig.snapshot.cpu_percent = 100;
  rig.snapshot.cpu_frequency_mhz = 100;  // far below the 1600 MHz assumed for four processors
  for (int i = 0; i < 4; ++i) app.update_dashboard();
  ASSERT_FALSE(app.throttling_events().empty());
  const Json& e = app.throttling_events().front();
  EXPECT_EQ(e["second"], 0.0);
  EXPECT_EQ(e["active"], true);
  EXPECT_TRUE(logged(app, "CPU: " + e["message"].get<std::string>()));
  EXPECT_TRUE(app.run().samples.empty());
  EXPECT_EQ(app.live_extra().values["throttle"]["active"], true);
  EXPECT_TRUE(app.live_extra().values.contains("storage_queue"));
}

// The sensor bridge's answers, in turn, and the clock time of each question.
struct PrimingRig : Rig {
  std::vector<std::optional<sensors::SensorSnapshot>> answers;  // nothing: the call fails
  std::vector<std::int64_t> asked_at;
  AppServices services() {
    AppServices s = Rig::services();
    s.admin = false;
    s.sensor_snapshot = [this] {
      asked_at.push_back(clock.now_ms());
      // The time is noted first, so the size is the number of this call, counted from 1. With six
      // answers the third call reads index 2; with one answer the ninth still reads index 0, as
      // the last answer repeats. The list must not be empty, or the subtraction would wrap around.
      const auto& a = answers[std::min(asked_at.size(), answers.size()) - 1];
      if (!a) throw std::runtime_error("ponte ausente");
      return *a;
    };
    return s;
  }
};

sensors::SensorSnapshot bridge_error(std::string text) {
  sensors::SensorSnapshot s;
  s.error = std::move(text);
  return s;
}

TEST(SensorPriming, RetriesOnTheirScheduleAndLogsAsTheyShould) {
  orvo::testing::test_app();
  // Its numbers appear in the success line: 54.6 is shown rounded as 55, with two fans, one
  // voltage and no board temperature.
  sensors::SensorSnapshot ready;
  ready.available = true;
  ready.source = "Ponte";
  ready.cpu_package_temperature_c = 54.6;
  ready.fans.resize(2);
  ready.voltages.resize(1);
  struct Case {
    // The lines field lists, in order, each log line that mentions the sensors, so an extra line
    // fails the case just as a missing one does.
    std::vector<std::optional<sensors::SensorSnapshot>> answers;
    std::size_t calls;
    int every_ms;
    std::vector<std::string> lines;
  };
  const auto starting = bridge_error("Sensores inicializando");
  // The answer sets the pace and the limit. While starting, five tries 2 s apart log only two
  // lines before success. A missing right is asked nine times and logged each time. An empty
  // snapshot is asked 21 times over 30 s but logs only the first wait and the giving up. A thrown
  // error ends it after one call, so its interval of 0 is never compared.
  const std::vector<Case> cases = {
      {{starting, starting, starting, starting, starting, ready},
       6,
       2000,
       {"Sensores: Sensores inicializando", "Sensores: Sensores inicializando",
        "Sensores OK (Ponte): CPU 55°C · 2 fan(s) · 1 tensão(ões) · 0 temp. placa"}},
      {{bridge_error("precisa de admin")},
       9,
       2500,
       std::vector<std::string>(9, "Sensores: precisa de admin")},
      {{sensors::SensorSnapshot{}},
       21,
       1500,
       {"Sensores: aguardando SensorHelper / Ring0...",
        "Sensores: sem dados após espera. Feche outras cópias do Orvo Vantrex/LibreHardwareMonitor "
        "e reabra como admin."}},
      {{std::nullopt}, 1, 0, {"Sensores: falha ao iniciar — ponte ausente"}},
  };
  for (const auto& c : cases) {
    PrimingRig rig;
    rig.answers = c.answers;
    OrvoStressApp app(rig.services());
    // Far longer than the longest schedule, which ends about 31.4 s in (1.4 s plus 20 gaps of 1.5
    // s), so the call counts also show that the retries stop.
    rig.clock.advance(120000);
    ASSERT_EQ(rig.asked_at.size(), c.calls);
    // Subtracting the 120 s just advanced gives the clock time at which the app was built; the
    // first question comes 1.4 s after it.
    EXPECT_EQ(rig.asked_at[0], rig.clock.now_ms() - 120000 + 1400);
    for (std::size_t i = 1; i < rig.asked_at.size(); ++i) {
      EXPECT_EQ(rig.asked_at[i] - rig.asked_at[i - 1], c.every_ms);
    }
    std::vector<std::string> lines;
    for (const auto& l : app.events()) {
      const auto at = l.find("Sensores");
      // Cutting at the word drops whatever the log puts in front of it, such as a time, so the
      // lines can be compared exactly.
      if (at != std::string::npos) lines.push_back(l.substr(at));
    }
    // The hint about reopening is checked on its own because the collected list holds only lines
    // with the word Sensores.
    if (c.lines.front() == "Sensores: precisa de admin") {
      EXPECT_TRUE(logged(app, "Feche e reabra aceitando o UAC, ou use run.bat."));
    }
    EXPECT_EQ(lines, c.lines);
  }
}

}  // namespace
}  // namespace orvo::window
