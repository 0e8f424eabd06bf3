#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <thread>

#include "engines/testing/worker_test_kinds.h"
#include "platform/files.h"
#include "testing/qt_test_app.h"
#include "testing/test_util.h"
#include "window/shell/main_window.h"
#include "window/testing/run_by_hand.h"
#include "window/testing/scripted_dialogs.h"

namespace orvo::window {
namespace {

namespace fs = std::filesystem;
using common::Json;

// The storage tab as the staged run reads it: the chosen volume and no drive list of its own.
struct StorageTab : BaseTestPanel {
  explicit StorageTab(QWidget* parent) : BaseTestPanel(parent, "ARMAZENAMENTO") {}
  std::string volume;
  std::optional<std::string> selected_volume() const override { return volume; }
  std::optional<std::vector<Json>> devices_data() const override { return std::vector<Json>{}; }
};

// The Completo tab as far as the run drives it: every set_stages call.
struct CompletoTab : BaseTestPanel {
  explicit CompletoTab(QWidget* parent) : BaseTestPanel(parent, "COMPLETO") {}
  struct Call {
    std::vector<std::pair<std::string, std::string>> statuses;
    std::optional<std::string> active;
    std::string detail;
    std::optional<double> progress;
  };
  std::vector<Call> calls;
  void set_stages(const std::vector<std::pair<std::string, std::string>>& statuses,
                  const std::optional<std::string>& active, const std::string& detail,
                  std::optional<double> progress) override {
    calls.push_back({statuses, active, detail, progress});
  }
};

struct Rig {
  ManualScheduler clock{1000};
  testing::ScriptedDialogs dialogs;
  orvo::testing::TempDir dir;
  orvo::testing::ScopedEnv no_browser{"PATH", dir.path().string()};
  // The OpenCL driver links a kernel it has not cached with the linker it finds on PATH.
  bool linker_on_path = [this] {
    std::error_code ec;
    std::filesystem::create_symlink("/usr/bin/ld", dir.path() / "ld", ec);
    return !ec;
  }();
  sensors::Snapshot snapshot;
  std::vector<FinishedRun> shown;
  StorageTab* storage = nullptr;
  CompletoTab* completo = nullptr;
  std::atomic<int> benchmarks{0};
  bool real_benchmark = false;
  int closes = 0;

  AppServices services() {
    AppServices s;
    s.scheduler = &clock;
    s.dialogs = &dialogs;
    s.profile = runtime::normal_boot_profile();
    s.admin = true;
    s.logical_processors = 4;
    s.worker_kinds = engines::testing_support::TEST_BINARY_WORKER_KINDS;
    s.read_snapshot = [this] { return snapshot; };
    s.list_gpus = [] { return std::vector<std::string>{"OpenCL CPU"}; };
    s.ram_target = [](int) { return std::uint64_t{256} << 20; };
    s.available_memory = [] { return std::uint64_t{8} << 30; };
    s.cpu_thermal = [] { return CpuThermal{50.0, true, ""}; };
    s.app_dir = dir.path() / "program";
    s.user_dir = dir.path() / "user";
    fs::create_directories(s.app_dir);
    s.result_window = [this](OrvoStressApp&, const FinishedRun& r) { shown.push_back(r); };
    s.on_close = [this] { ++closes; };
    StorageHooks h = StorageHooks::system();
    h.watch_pause_s = 0.01;
    h.list_devices = [] {
      return std::vector<Json>{
          Json{{"model", "Acme NVMe"}, {"bus_type", "NVMe"}, {"temperature_c", 40}}};
    };
    if (!real_benchmark) {
      h.benchmark = [this](const std::string& volume, const std::string& profile,
                           const diskevents::StopCheck&, const diskevents::ProgressFn& progress,
                           std::int64_t, const std::optional<std::vector<Json>>&) {
        ++benchmarks;
        progress("sequential_write", 0.5);
        diskevents::BenchmarkResult r;
        r.root = volume;
        r.profile = profile;
        r.verify_ok = true;
        r.sequential_write_mb_s = 900;
        r.sequential_read_mb_s = 1200;
        return r;
      };
    }
    s.storage_hooks = h;
    s.panels.add("ARMAZENAMENTO", [this](const PanelContext& c) {
      storage = new StorageTab(c.host);
      storage->volume = (dir.path() / "volume").string();
      fs::create_directories(storage->volume);
      return storage;
    });
    s.panels.add("COMPLETO", [this](const PanelContext& c) {
      completo = new CompletoTab(c.host);
      return completo;
    });
    return s;
  }
};

bool run_until(Rig& rig, const std::function<bool()>& done, int step = 100, int ms = 90000) {
  return testing::advance_until(rig.clock, done, step, 3, ms);
}

using testing::renders_done;

using testing::logged;

bool has_error(const OrvoStressApp& app, const std::string& text) {
  const auto& errors = app.evidence()->evidence().errors;
  return std::find(errors.begin(), errors.end(), text) != errors.end();
}

verdict::StageResult stage(OrvoStressApp& app, const std::string& name) {
  auto* r = stage_at(app.run().completo.results, name);
  return r ? *r : verdict::StageResult{};
}

// A one-minute Completo run with one CPU worker: 30 s stages on the fake clock.
void start(OrvoStressApp& app, Rig& rig) {
  rig.clock.advance(6000);  // past the start-up jobs
  app.settings().duration_var.set(1);
  app.settings().cpu_workers_var.set(1);
  app.settings().mats_var.set(false);
  app.settings().temp_limit_var.set(90);
  app.settings().storage_size_var.set(64);
  app.start_completo_staged();
  ASSERT_TRUE(rig.dialogs.boxes.empty());
  ASSERT_TRUE(app.run().running);
}

bool stage_up(OrvoStressApp& app, int index) {
  const auto& c = app.run().completo;
  return c.index == index && !c.advancing && app.run().workers_ready;
}

TEST(CompletoRun, OperatorStopDuringRamSkipsTheRestAndIsInterrupted) {
  orvo::testing::test_app();
  Rig rig;
  OrvoStressApp app(rig.services());
  start(app, rig);
  EXPECT_TRUE(logged(app, "Completo em etapas: CPU → RAM → GPU → DISCO (~30s por bloco"));
  EXPECT_EQ(app.run().completo.stage_duration_s, 30);
  ASSERT_TRUE(run_until(rig, [&] { return stage_up(app, 0); }));
  const auto cpu_stop = app.run().stop_event;
  const auto cpu_workers = app.run().processes;
  const std::int64_t cpu_began = app.run().completo.stage_started_at_ms;
  // No WHEA watch in a staged run; the SMART watch and its seed run from the start.
  EXPECT_FALSE(app.run().whea_watcher);
  EXPECT_TRUE(
      run_until(rig, [&] { return app.live_extra().values["storage_primary"].is_object(); }));

  ASSERT_TRUE(run_until(rig, [&] { return stage_up(app, 1); }));
  EXPECT_EQ(stage(app, "CPU").status, "pass") << stage(app, "CPU").detail;
  EXPECT_EQ(stage(app, "RAM"), (verdict::StageResult{"running", "Em execução…"}));
  // The CPU stage lasted its 30 s, got its own stop signal, and none of its workers lives on.
  EXPECT_GE(app.run().completo.stage_started_at_ms - cpu_began, 30000);
  EXPECT_NE(app.run().stop_event, cpu_stop);
  EXPECT_TRUE(cpu_stop->is_set());
  EXPECT_FALSE(app.run().stop_event->is_set());
  cpu_workers->for_each([](platform::WorkerProcess& p) { EXPECT_FALSE(p.running()); });
  EXPECT_TRUE(logged(app, "Completo · etapa 2/4: RAM"));
  ASSERT_FALSE(rig.completo->calls.empty());
  EXPECT_EQ(rig.completo->calls.back().active, "RAM");

  app.stop_test();
  ASSERT_TRUE(run_until(rig, [&] { return !app.run().running; }));
  EXPECT_EQ(stage(app, "RAM"), (verdict::StageResult{"incomplete", "Interrompido pelo operador"}));
  EXPECT_EQ(stage(app, "GPU"), (verdict::StageResult{"skip", "Não executado"}));
  EXPECT_EQ(stage(app, "DISCO"), (verdict::StageResult{"skip", "Não executado"}));
  ASSERT_TRUE(run_until(rig, [&] { return !rig.shown.empty(); }));
  EXPECT_EQ(rig.shown[0].result, "INTERRUPTED");
  EXPECT_EQ(rig.benchmarks.load(), 0);
  ASSERT_TRUE(renders_done(app));
  ASSERT_TRUE(app.report_path());
  const Json report = common::parse_json(*platform::read_file(*app.report_path())).value();
  EXPECT_EQ(report["completo_staged"], true);
  EXPECT_EQ(report["stage_results"]["RAM"]["status"], "incomplete");
  EXPECT_EQ(report["stage_results"]["DISCO"]["status"], "skip");
  // After the finish the panel shows no active stage.
  EXPECT_FALSE(rig.completo->calls.back().active);
}

// Closing the window in the middle of a Completo run: asked once, then the running stage ends
// as interrupted, the stages not reached are skipped, the report is written and the window goes
// with no worker left and no result window.
TEST(CompletoRun, ClosingTheWindowMidRunReportsItInterruptedAndLeavesNoWorker) {
  orvo::testing::test_app();
  Rig rig;
  OrvoStressApp app(rig.services());
  app.show();
  start(app, rig);
  ASSERT_TRUE(run_until(rig, [&] { return stage_up(app, 1); }));
  const auto ram_workers = app.run().processes;
  app.close();
  ASSERT_EQ(rig.dialogs.boxes.size(), 1u);
  EXPECT_EQ(rig.dialogs.boxes[0].kind, "warn_yes_no");
  EXPECT_TRUE(app.run().running) << "nothing happens before the answer";
  rig.dialogs.answer(0, true);
  ASSERT_TRUE(run_until(rig, [&] { return rig.closes == 1; }));
  EXPECT_FALSE(app.isVisible());
  EXPECT_FALSE(app.run().running);
  ram_workers->for_each([](platform::WorkerProcess& p) { EXPECT_FALSE(p.running()); });
  EXPECT_TRUE(rig.shown.empty()) << "no result window for a closing window";
  EXPECT_EQ(rig.benchmarks.load(), 0) << "no stage starts after the close";
  ASSERT_TRUE(app.report_path());
  const Json report = common::parse_json(*platform::read_file(*app.report_path())).value();
  EXPECT_EQ(report["result"], "INTERRUPTED");
  EXPECT_EQ(report["stage_results"]["CPU"]["status"], "pass");
  EXPECT_EQ(report["stage_results"]["RAM"]["status"], "incomplete");
  EXPECT_EQ(report["stage_results"]["GPU"]["status"], "skip");
  EXPECT_EQ(report["stage_results"]["DISCO"]["status"], "skip");
  app.close();
  EXPECT_EQ(rig.closes, 1) << "closed once";
}

TEST(CompletoRun, WorkersEndingAtHalfTheStageAreNotedButNotAtNinetyPercent) {
  orvo::testing::test_app();
  struct Case {
    double share;
    bool noted;
  };
  for (const Case c : {Case{0.5, true}, Case{0.9, false}}) {
    Rig rig;
    OrvoStressApp app(rig.services());
    start(app, rig);
    ASSERT_TRUE(run_until(rig, [&] { return stage_up(app, 0); }));
    const std::int64_t began = app.run().completo.stage_started_at_ms;
    ASSERT_TRUE(run_until(rig, [&] {
      return rig.clock.now_ms() - began >= static_cast<std::int64_t>(c.share * 30000);
    }));
    app.run().processes->for_each([](platform::WorkerProcess& p) {
      p.kill();
      p.wait(std::chrono::seconds(5));
    });
    const std::int64_t killed_at = rig.clock.now_ms();
    ASSERT_TRUE(run_until(rig, [&] { return app.run().completo.index == 1; }));
    EXPECT_LT(app.run().completo.stage_started_at_ms - killed_at, 8000) << c.share;
    EXPECT_EQ(has_error(app, "Completo/CPU: workers encerraram cedo"), c.noted) << c.share;
    app.stop_test();
    ASSERT_TRUE(run_until(rig, [&] { return !rig.shown.empty(); }));
    ASSERT_TRUE(renders_done(app));
  }
}

TEST(CompletoRun, ThreeTicksAtTheCpuLimitFailTheStageAndTheRun) {
  orvo::testing::test_app();
  Rig rig;
  OrvoStressApp app(rig.services());
  start(app, rig);
  ASSERT_TRUE(run_until(rig, [&] { return stage_up(app, 0); }));
  rig.snapshot.cpu_temperature_c = 90.4;
  ASSERT_TRUE(run_until(rig, [&] { return !rig.shown.empty(); }));
  EXPECT_EQ(stage(app, "CPU"), (verdict::StageResult{"fail", "limite térmico CPU: 90 °C"}));
  EXPECT_EQ(stage(app, "RAM").status, "skip");
  EXPECT_EQ(stage(app, "DISCO").status, "skip");
  EXPECT_TRUE(has_error(app, "limite térmico CPU: 90 °C"));
  EXPECT_EQ(rig.shown[0].result, "FAIL");
  ASSERT_TRUE(renders_done(app));
}

// Real time with the fake clock standing still and the window's queued work served, so no stage
// time, grace or drain budget runs out while real workers are still expected to answer.
bool hold_until(Rig& rig, const std::function<bool()>& done, int ms = 120000) {
  return testing::advance_until(rig.clock, done, 0, 5, ms);
}

// Until the current stage's workers show `sign`: the clock runs to just short of the stage's end
// and stands there; the messages that arrive meanwhile are read in as the poll would read them.
bool stage_shows(OrvoStressApp& app, Rig& rig, const std::function<bool()>& sign) {
  const auto& c = app.run().completo;
  const std::int64_t cap = c.stage_started_at_ms + c.stage_duration_s * 1000LL - 500;
  QElapsedTimer t;
  t.start();
  while (!sign() && t.elapsed() < 120000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    if (rig.clock.now_ms() + 100 <= cap) {
      rig.clock.advance(100);
    } else if (app.run().status_queue->waiting() > 0) {
      app.drain_status_queue();
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return sign();
}

bool stage_workers_ended(OrvoStressApp& app) {
  bool alive = false;
  if (app.run().processes) {
    app.run().processes->for_each([&](platform::WorkerProcess& p) {
      alive = !p.wait(std::chrono::milliseconds(0)) || alive;
    });
  }
  return !alive;
}

// The whole run on this machine: CPU and RAM workers, the GPU worker on the OpenCL CPU device,
// and the disk benchmark on a temporary folder; every report file at the end. The GPU profile is
// the VRAM one: the other profiles hold the cleared VRAM for five real minutes, and a GPU stage
// waits out that hold whatever its length.
TEST(CompletoRun, AWholeRunEndsWithEveryStageJudgedAndItsReport) {
  orvo::testing::test_app();
  Rig rig;
  rig.real_benchmark = true;
  OrvoStressApp app(rig.services());
  app.settings().gpu_profile_var.set("vram");
  start(app, rig);
  // What each stress stage's workers show before their stage may end: a finished CPU cycle, the
  // RAM coverage the stage verdict asks for, the GPU worker's sustained load.
  const std::vector<std::function<bool()>> signs{
      [&] { return logged(app, "CPU 1: 1 ciclos"); },
      [&] { return app.evidence()->evidence().ram_stress.coverage_percent >= 15.0; },
      [&] { return logged(app, "GPU: Compute + hold VRAM"); },
  };
  for (int i = 0; i < static_cast<int>(signs.size()); ++i) {
    SCOPED_TRACE(verdict::STAGES[static_cast<std::size_t>(i)]);
    ASSERT_TRUE(run_until(
        rig, [&] { return app.run().completo.index == i && !app.run().completo.advancing; }));
    ASSERT_TRUE(hold_until(rig, [&] { return stage_up(app, i); }));
    ASSERT_TRUE(stage_shows(app, rig, signs[static_cast<std::size_t>(i)]));
    ASSERT_TRUE(run_until(rig, [&] { return app.run().completo.advancing; }));
    // The stage's workers end on its stop signal by themselves; none is killed by the drain.
    ASSERT_TRUE(hold_until(rig, [&] { return stage_workers_ended(app); }));
  }
  ASSERT_TRUE(run_until(rig, [&] { return app.run().completo.index == 3; }));
  EXPECT_TRUE(app.run().gpu_watcher == nullptr);  // none offered here
  ASSERT_TRUE(run_until(
      rig, [&] { return logged(app, "Completo · DISCO:"); }, 20, 240000));
  const std::int64_t disk_judged = rig.clock.now_ms();
  ASSERT_TRUE(run_until(
      rig, [&] { return logged(app, "Completo: todas as etapas concluídas"); }, 100, 60000));
  // The SMART watch lives until the run ends, so the drain after the disk takes its 15 s.
  EXPECT_GE(rig.clock.now_ms() - disk_judged, 15000);
  EXPECT_LT(rig.clock.now_ms() - disk_judged, 16000);
  ASSERT_TRUE(run_until(rig, [&] { return !rig.shown.empty(); }));
  ASSERT_TRUE(renders_done(app));
  EXPECT_FALSE(logged(app, "kill forçado"));
  for (const char* s : {"CPU", "RAM", "GPU", "DISCO"}) {
    EXPECT_EQ(stage(app, s).status, "pass") << s << ": " << stage(app, s).detail;
  }
  EXPECT_EQ(rig.shown[0].result, "PASS");
  ASSERT_TRUE(app.report_path());
  const fs::path dir = app.report_path()->parent_path();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  const Json report = common::parse_json(*platform::read_file(*app.report_path())).value();
  EXPECT_EQ(report["completo_staged"], true);
  EXPECT_TRUE(report["storage_benchmark"].is_object());
  for (const char* ext : {".json", ".html", ".pdf"}) {
    EXPECT_TRUE(std::any_of(names.begin(), names.end(), [&](const std::string& n) {
      return n.ends_with(ext);
    })) << ext;
  }
}

}  // namespace
}  // namespace orvo::window

namespace orvo::window {
namespace {

// The memory workers of the quick profile end by themselves after their one pass, long before
// the stage's time: the stage has done its job and passes.
TEST(CompletoRun, RamWorkersAtTheirPassLimitPassTheStage) {
  orvo::testing::test_app();
  Rig rig;
  OrvoStressApp app(rig.services());
  rig.clock.advance(6000);
  app.settings().duration_var.set(60);  // 20-minute stages on the fake clock
  app.settings().cpu_workers_var.set(1);
  app.settings().mats_var.set(false);
  app.settings().ram_profile_var.set("quick");
  app.settings().ram_bitfade_var.set(0);
  app.start_completo_staged();
  ASSERT_TRUE(app.run().running);
  ASSERT_TRUE(run_until(rig, [&] { return stage_up(app, 0); }));
  app.completo_request_advance();
  ASSERT_TRUE(run_until(rig, [&] { return stage_up(app, 1); }));
  const std::int64_t began = app.run().completo.stage_started_at_ms;
  ASSERT_TRUE(testing::advance_until(
      rig.clock, [&] { return app.run().completo.index >= 2; }, 50, 5, 240000));
  EXPECT_LT(rig.clock.now_ms() - began, 0.85 * 1200 * 1000) << "ended by the pass limit";
  EXPECT_EQ(stage(app, "RAM").status, verdict::STAGE_PASS) << stage(app, "RAM").detail;
  EXPECT_FALSE(has_error(app, "Completo/RAM: workers encerraram cedo"));
  app.stop_test();
  ASSERT_TRUE(run_until(rig, [&] { return !rig.shown.empty(); }));
  ASSERT_TRUE(renders_done(app));
}

// The GPU worker dies in its hold phase after the stage's time: the hold no longer holds the
// stage, which is judged and left.
TEST(CompletoRun, AGpuWorkerDyingInItsHoldAfterTheStageTimeEndsTheStage) {
  orvo::testing::test_app();
  Rig rig;
  OrvoStressApp app(rig.services());
  start(app, rig);
  ASSERT_TRUE(run_until(rig, [&] { return stage_up(app, 0); }));
  app.completo_request_advance();
  ASSERT_TRUE(run_until(rig, [&] { return stage_up(app, 1); }));
  app.completo_request_advance();
  ASSERT_TRUE(run_until(
      rig, [&] { return stage_up(app, 2); }, 100, 180000));
  platform::WorkerProcess* gpu = app.run().gpu_process;
  ASSERT_NE(gpu, nullptr);
  // Frozen, it says nothing more: its last phase stays the hold given below.
  ASSERT_EQ(::kill(static_cast<pid_t>(gpu->pid()), SIGSTOP), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  rig.clock.advance(400);
  app.run().status_queue->put(
      {engines::StatusKind::gpu_phase, "GPU", R"({"phase": "hold", "label": "Hold"})", 0.0});
  const std::int64_t began = app.run().completo.stage_started_at_ms;
  const int stage_ms = app.run().completo.stage_duration_s * 1000;
  ASSERT_TRUE(testing::advance_until(
      rig.clock, [&] { return rig.clock.now_ms() - began > stage_ms + 2000; }, 200, 1, 60000));
  ASSERT_TRUE(app.run().gpu_mats_hold_active);
  EXPECT_EQ(app.run().completo.index, 2) << "the live worker's hold keeps the stage";
  gpu->kill();
  ASSERT_TRUE(run_until(
      rig, [&] { return app.run().completo.index == 3; }, 100, 60000));
  EXPECT_NE(stage(app, "GPU").status, verdict::STAGE_RUNNING);
  app.stop_test();
  ASSERT_TRUE(run_until(rig, [&] { return !rig.shown.empty(); }));
  ASSERT_TRUE(renders_done(app));
}

}  // namespace
}  // namespace orvo::window

namespace orvo::window {
namespace {

// The chosen volume is resolved before the run: the benchmark runs where the resolution says,
// and the log tells why and that the program's own stick gets no benchmark file.
TEST(CompletoRun, TheChosenVolumeIsResolvedWithItsDiscoLines) {
  orvo::testing::test_app();
  Rig rig;
  AppServices s = rig.services();
  const fs::path internal = rig.dir.path() / "internal";
  fs::create_directories(internal);
  std::vector<std::string> asked;
  s.resolve_benchmark_root = [&](const std::string& chosen) {
    asked.push_back(chosen);
    return std::pair{internal, std::string("volume do app é mídia removível — usando interno")};
  };
  s.removable_media = [] { return true; };
  OrvoStressApp app(std::move(s));
  start(app, rig);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], (rig.dir.path() / "volume").string());
  EXPECT_EQ(app.run().storage_volume, internal.string());
  EXPECT_TRUE(logged(app, "DISCO: volume do app é mídia removível — usando interno"));
  EXPECT_TRUE(logged(app, "DISCO: app no pendrive OK — arquivo temp em " + internal.string() +
                              " (apagado ao terminar; sem resíduo)"));
  app.stop_test();
  ASSERT_TRUE(run_until(rig, [&] { return !rig.shown.empty(); }));
  ASSERT_TRUE(renders_done(app));
}

}  // namespace
}  // namespace orvo::window
