#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <thread>

#include "diskevents/scratch.h"
#include "engines/gpu_worker.h"
#include "engines/testing/worker_test_kinds.h"
#include "platform/files.h"
#include "platform/opencl.h"
#include "platform/process.h"
#include "platform/system.h"
#include "testing/qt_test_app.h"
#include "testing/test_util.h"
#include "window/dialogs/result_popup.h"
#include "window/run/run_stop.h"
#include "window/run/run_tracking.h"
#include "window/shell/main_window.h"
#include "window/testing/run_by_hand.h"
#include "window/testing/script_worker.h"
#include "window/testing/scripted_dialogs.h"

namespace orvo::window {
namespace {

namespace fs = std::filesystem;
using common::Json;
using engines::StatusKind;
using engines::StatusMessage;
using testing::renders_done;
using testing::ScriptEnd;
using testing::start_script;
using testing::wait_real;

struct Rig {
  ManualScheduler clock{1000};
  testing::ScriptedDialogs dialogs;
  orvo::testing::TempDir dir;
  // No browser unless asked: the runs get their HTML report and laudo without a print's seconds.
  std::optional<orvo::testing::ScopedEnv> no_browser;
  explicit Rig(bool browser = false) {
    if (!browser) no_browser.emplace("PATH", dir.path().string());
  }
  sensors::Snapshot snapshot;
  std::vector<FinishedRun> shown;

  AppServices services() {
    AppServices s = testing::real_worker_services(clock, dialogs, dir.path(), shown);
    s.read_snapshot = [this] { return snapshot; };
    return s;
  }
};

void begin_by_hand(OrvoStressApp& app, Rig& rig, const std::string& test) {
  rig.clock.advance(6000);  // past the start-up jobs, which set the status of an idle window
  testing::begin_by_hand(app, rig.clock, test);
}

bool run_until(Rig& rig, const std::function<bool()>& done, int step = 50, int ms = 30000) {
  return testing::advance_until(rig.clock, done, step, 5, ms);
}

bool all_ended(const std::shared_ptr<RunWorkers>& workers) {
  bool ended = true;
  workers->for_each([&](platform::WorkerProcess& p) { ended = ended && !p.running(); });
  return ended;
}

int count_logged(const OrvoStressApp& app, const std::string& text) {
  const auto all = app.events();
  return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const std::string& l) {
    return l.find(text) != std::string::npos;
  }));
}

using testing::files_in;

Json read_json(const fs::path& p) {
  auto text = platform::read_file(p);
  if (!text) return nullptr;
  return common::parse_json(*text).value_or(Json());
}

TEST(StopTimings, EachStepOfTheWait) {
  struct Case {
    std::int64_t since;
    bool alive, gpu;
    bool terminate, hard, last;
  };
  const std::vector<Case> cases = {
      {0, false, false, false, false, false},  {2499, true, false, false, false, false},
      {2500, true, false, true, false, false}, {3499, true, false, true, false, false},
      {3500, true, false, true, true, false},  {7999, true, false, true, true, false},
      {8000, true, false, true, true, true},   {11999, true, true, false, false, false},
      {12000, true, true, true, false, false}, {13000, true, true, true, true, false},
      {20000, true, true, true, true, true},   {30000, false, true, false, false, false},
  };
  for (const auto& c : cases) {
    const WorkerStep s = worker_step(c.since, c.alive, c.gpu);
    EXPECT_EQ(s.terminate, c.terminate) << c.since << " gpu " << c.gpu;
    EXPECT_EQ(s.hard, c.hard) << c.since << " gpu " << c.gpu;
    EXPECT_EQ(s.last_kill, c.last) << c.since << " gpu " << c.gpu;
  }
}

TEST(StopChain, WorkersThatEndWithinTheGraceAreNeverTerminated) {
  orvo::testing::test_app();
  Rig rig;
  OrvoStressApp app(rig.services());
  begin_by_hand(app, rig, "CPU");
  start_script(app, {}, ScriptEnd::idle);
  auto workers = app.run().processes;
  app.stop_test("Duração concluída");
  EXPECT_EQ(app.status_var().get(), "PARANDO");
  EXPECT_FALSE(app.run().cancelled);
  ASSERT_TRUE(wait_real([&] { return all_ended(workers); }));
  ASSERT_TRUE(run_until(
      rig, [&] { return !app.run().running; }, 20));
  workers->for_each([](platform::WorkerProcess& p) {
    ASSERT_TRUE(p.end());
    EXPECT_FALSE(p.end()->signaled);
  });
  EXPECT_EQ(count_logged(app, "Workers ainda vivos"), 0);
  EXPECT_LT(rig.clock.now_ms() - app.run().stop_requested_at_ms, 2500);
}

// A worker deaf to the stop signal is terminated at the grace; one that also ignores the
// polite end is killed a second later; both are reaped before the finish.
TEST(StopChain, AWorkerThatIgnoresTheStopIsEndedOnTime) {
  orvo::testing::test_app();
  struct Case {
    std::string test;
    ScriptEnd end;
    std::int64_t grace_ms;
    int signal;
  };
  const std::vector<Case> cases = {
      {"CPU", ScriptEnd::ignore_stop, 2500, SIGTERM},
      {"CPU", ScriptEnd::ignore_term, 2500, SIGKILL},
      {"GPU", ScriptEnd::ignore_term, 12000, SIGKILL},
  };
  for (const auto& c : cases) {
    Rig rig;
    OrvoStressApp app(rig.services());
    begin_by_hand(app, rig, c.test);
    platform::WorkerProcess* p =
        start_script(app, {{engines::StatusKind::metric, "SCRIPT", "pronto", 0.0}}, c.end);
    auto workers = app.run().processes;  // keeps p alive past the finish
    // Its first message tells it is up, deaf to whatever it ignores.
    ASSERT_TRUE(wait_real([&] { return app.run().status_queue->waiting() > 0; }));
    app.stop_test();
    EXPECT_TRUE(app.run().cancelled);
    rig.clock.advance(c.grace_ms - 60);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(p->running()) << c.test;
    rig.clock.advance(100);  // the first step past the grace terminates
    if (c.signal == SIGTERM) {
      EXPECT_TRUE(wait_real([&] { return !p->running(); })) << c.test;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_TRUE(p->running()) << c.test;
    }
    rig.clock.advance(800);  // one that survives is still only terminated
    EXPECT_EQ(app.run().running, c.signal == SIGKILL);
    ASSERT_TRUE(run_until(
        rig, [&] { return !app.run().running; }, 150));
    ASSERT_TRUE(p->end());
    EXPECT_TRUE(p->end()->signaled);
    EXPECT_EQ(p->end()->code, c.signal) << c.test;
    EXPECT_EQ(app.status_var().get(), "INTERROMPIDO");
    EXPECT_EQ(app.status_colour(), YELLOW);
    ASSERT_TRUE(renders_done(app));
  }
}

TEST(StopChain, TheStorageThreadsAreWaitedForUntilTwelveSeconds) {
  orvo::testing::test_app();
  Rig rig;
  OrvoStressApp app(rig.services());
  begin_by_hand(app, rig, "ARMAZENAMENTO");
  int joins = 0;
  app.run().wait_storage_threads = [&](std::chrono::milliseconds budget) {
    EXPECT_EQ(budget.count(), kStorageJoinMs);
    ++joins;
    return false;  // a benchmark that never ends
  };
  app.stop_test("Armazenamento concluído");
  rig.clock.advance(11900);
  EXPECT_TRUE(app.run().running);
  EXPECT_EQ(app.status_var().get(), "PARANDO");
  rig.clock.advance(205);  // the step at 12.1 s gives up on them
  EXPECT_EQ(app.status_var().get(), "FINALIZANDO");
  const int seen = joins;
  rig.clock.advance(10);
  EXPECT_FALSE(app.run().running);
  EXPECT_EQ(joins, seen);
  EXPECT_GT(joins, 70);
  ASSERT_TRUE(renders_done(app));
}

TEST(StopChain, TwoPressesOfPararFinishOnceWithOneReport) {
  orvo::testing::test_app();
  Rig rig;
  OrvoStressApp app(rig.services());
  begin_by_hand(app, rig, "CPU");
  platform::WorkerProcess* p = start_script(
      app, {{engines::StatusKind::metric, "SCRIPT", "pronto", 0.0}}, ScriptEnd::ignore_term);
  auto workers = app.run().processes;
  // Its first message tells it is up and deaf to the polite end.
  ASSERT_TRUE(wait_real([&] { return app.run().status_queue->waiting() > 0; }));
  app.stop_test("limite térmico CPU: 95 °C");
  rig.clock.advance(500);
  app.stop_test();  // the operator's press during a stop is the forced one
  EXPECT_EQ(count_logged(app, "PARAR forçado (segunda vez)"), 1);
  ASSERT_TRUE(p->end());
  EXPECT_EQ(p->end()->code, SIGKILL);
  rig.clock.advance(50);
  EXPECT_FALSE(app.run().running);
  EXPECT_FALSE(app.run().cancelled);  // the first reason stands
  app.stop_test();                    // nothing runs any more
  rig.clock.advance(30000);
  ASSERT_TRUE(renders_done(app));
  EXPECT_EQ(rig.shown.size(), 1u);
  EXPECT_EQ(count_logged(app, "Resultado "), 1);
  EXPECT_EQ(files_in(rig.dir.path() / "program" / "reports", "teste_").size(), 1u);
}

TEST(StopChain, AWorkerKilledMidRunFailsTheRun) {
  orvo::testing::test_app();
  Rig rig;
  OrvoStressApp app(rig.services());
  begin_by_hand(app, rig, "CPU");
  platform::WorkerProcess* p = start_script(app, {}, ScriptEnd::idle);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(::kill(static_cast<pid_t>(p->pid()), SIGKILL), 0);
  ASSERT_TRUE(run_until(
      rig, [&] { return !app.run().running; }, 200));
  EXPECT_EQ(app.run().stop_reason, std::string(UNEXPECTED_END));
  rig.clock.advance(100);
  ASSERT_EQ(rig.shown.size(), 1u);
  EXPECT_EQ(rig.shown[0].result, "FAIL");
  EXPECT_EQ(app.status_var().get(), "FALHA");
  ASSERT_TRUE(rig.shown[0].report_path);
  const Json report = read_json(*rig.shown[0].report_path);
  EXPECT_EQ(report["result"], "FAIL");
  const auto& errors = report["errors"];
  EXPECT_NE(std::find(errors.begin(), errors.end(), Json(UNEXPECTED_END)), errors.end());
  ASSERT_TRUE(renders_done(app));
}

// The report cannot be written anywhere: the run still ends, the log says where writing
// failed, and the result window opens.
TEST(FinishTest, AReportThatCannotBeWrittenNeverLeavesTheRunFinishing) {
  orvo::testing::test_app();
  Rig rig;
  AppServices s = rig.services();
  const fs::path blocker = rig.dir.path() / "a_file";
  ASSERT_EQ(platform::write_file_atomic(blocker, "x"), "");
  s.app_dir = blocker;
  s.user_dir = blocker / "user";
  OrvoStressApp app(std::move(s));
  begin_by_hand(app, rig, "CPU");
  app.stop_test();
  ASSERT_TRUE(run_until(rig, [&] { return !rig.shown.empty(); }));
  EXPECT_FALSE(app.run().running);
  EXPECT_FALSE(app.run().stopping);
  EXPECT_EQ(app.status_var().get(), "INTERROMPIDO");
  EXPECT_EQ(
      count_logged(app, "Relatório: não foi possível salvar — " + (blocker / "user").string()), 1);
  EXPECT_FALSE(rig.shown[0].report_path);
  EXPECT_EQ(rig.shown[0].result, "INTERRUPTED");
  EXPECT_TRUE(app.stop_button()->isEnabled() == false);
}

// A pass whose report holds hard evidence is settled to a fail before anything is written.
TEST(FinishTest, SettlingBeforeWritingMarksTheOverride) {
  orvo::testing::test_app();
  Rig rig;
  OrvoStressApp app(rig.services());
  begin_by_hand(app, rig, "CPU");
  app.settings().mats_var.set(false);
  start_script(app,
               {{StatusKind::error, "RAM 1",
                 "FALHA checker @ 0x1000 esperava 0xAAAAAAAA obteve 0xAAAAAAAB"}},
               ScriptEnd::exit);
  ASSERT_TRUE(run_until(
      rig, [&] { return !app.evidence()->evidence().errors.empty(); }, 200));
  const auto [path, settled] = app.save_report(12.34, "PASS");
  EXPECT_EQ(settled, "FAIL");
  ASSERT_TRUE(path);
  EXPECT_EQ(count_logged(app, "Veredito corrigido para FAIL: evidência dura impede PASSOU"), 1);
  ASSERT_TRUE(renders_done(app));
  const Json report = read_json(*path);
  EXPECT_EQ(report["result"], "FAIL");
  EXPECT_EQ(report["elapsed_seconds"], 12.3);
  ASSERT_TRUE(report.contains("report_files"));
  EXPECT_EQ(report.back(), "hard_fail_enforced");
  EXPECT_EQ(std::prev(report.end()).key(), "verdict_override");
  const auto html = platform::read_file(report["report_files"]["html"].get<std::string>());
  ASSERT_TRUE(html);
  EXPECT_NE(html->find("FAIL"), std::string::npos);
}

TEST(MatsFiles, EachCycleIsSavedWithItsTwoTexts) {
  orvo::testing::test_app();
  Rig rig;
  OrvoStressApp app(rig.services());
  begin_by_hand(app, rig, "GPU");
  // The scripted worker is the run's GPU worker, so no restart rule runs while it starts.
  app.run().gpu_process = start_script(
      app,
      {{StatusKind::mats_report, "GPU",
        R"({"cycle": 0, "total_errors": 1, "patterns": ["a", "b"], "report_txt": "R1",
                     "nanoreport_txt": "N=1"})"},
       {StatusKind::mats_report, "GPU", R"({"cycle": 7, "total_errors": 2, "report_txt": "R2"})"}},
      ScriptEnd::idle);
  ASSERT_TRUE(run_until(
      rig, [&] { return app.evidence()->evidence().mats_cycles.size() == 2; }, 200));
  const auto& cycles = app.evidence()->evidence().mats_cycles;
  const fs::path reports = rig.dir.path() / "program" / "reports";
  EXPECT_EQ(fs::path(*cycles[0].report_txt).parent_path(), reports);
  EXPECT_TRUE(fs::path(*cycles[0].report_txt).filename().string().ends_with("_c1.txt"));
  EXPECT_TRUE(
      fs::path(*cycles[1].nanoreport_txt).filename().string().starts_with("mats_nanoreport_"));
  EXPECT_TRUE(fs::path(*cycles[1].nanoreport_txt).filename().string().ends_with("_c7.txt"));
  EXPECT_EQ(platform::read_file(*cycles[0].report_txt), "R1");
  EXPECT_EQ(platform::read_file(*cycles[0].nanoreport_txt), "N=1");
  EXPECT_EQ(platform::read_file(*cycles[1].nanoreport_txt), "");
  EXPECT_EQ(app.mats_files()["nanoreport_txt"], *cycles[1].nanoreport_txt);
  EXPECT_EQ(app.mats_files()["cycles"].size(), 2u);
  EXPECT_EQ(app.evidence()->evidence().mats_summary, "3 erros em 2 ciclo(s)");
  EXPECT_EQ(count_logged(app, "Varredura VRAM salva: mats_nanoreport_"), 2);
}

// The run report's keys, in their documented order, up to the optional ones.
const std::vector<std::string> REPORT_KEYS = {"application",
                                              "generated_at",
                                              "test",
                                              "run_id",
                                              "result",
                                              "elapsed_seconds",
                                              "cpu_temp_limit_c",
                                              "gpu_temp_limit_c",
                                              "identity",
                                              "hostname",
                                              "manufacturer",
                                              "model",
                                              "serial",
                                              "bios",
                                              "mats",
                                              "mats_summary",
                                              "mats_cycles",
                                              "gpu_profile",
                                              "gpu_allocation",
                                              "gpu_telemetry",
                                              "gpu_engine_reports",
                                              "gpu_graphics",
                                              "gpu_verdict",
                                              "gpu_windows_events",
                                              "whea_events",
                                              "gpu_alerts",
                                              "gpu_tdr_timeline",
                                              "inventory",
                                              "adapter",
                                              "storage",
                                              "storage_benchmark",
                                              "bitlocker",
                                              "storage_queue",
                                              "throttling_events",
                                              "battery",
                                              "errors",
                                              "events",
                                              "samples",
                                              "ram_stress",
                                              "ram_consumers",
                                              "ram_consumers_closed",
                                              "stage_results",
                                              "completo_staged"};

std::vector<std::string> keys_of(const Json& j) {
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  return keys;
}

void expect_rendered(const Json& report) {
  const Json& files = report["report_files"];
  for (const char* key : {"html", "pdf", "laudo_pdf"}) {
    ASSERT_TRUE(files.contains(key)) << key;
    EXPECT_GT(fs::file_size(files[key].get<std::string>()), 0u) << key;
  }
  EXPECT_TRUE(files["pdf"].get<std::string>().ends_with(".pdf"));
  EXPECT_NE(files["pdf"], files["laudo_pdf"]);  // the browser printed the page itself
}

// The services of a full run: a cool processor, run as administrator.
AppServices full_run_services(Rig& rig) {
  AppServices s = rig.services();
  s.cpu_thermal = [] { return CpuThermal{45.0, true, ""}; };
  s.admin = true;
  return s;
}

// Iniciar clicked on the CPU tab for a one-minute run with one real worker, until it answers.
void click_one_minute_cpu_run(OrvoStressApp& app, Rig& rig) {
  rig.clock.advance(6000);
  app.settings().cpu_workers_var.set(1);
  app.settings().duration_var.set(1);
  app.show();
  QTest::mouseClick(app.start_button(), Qt::LeftButton);
  ASSERT_TRUE(run_until(
      rig, [&] { return app.run().workers_ready; }, 10));
}

// Iniciar on the CPU tab with one real CPU worker, the duration's end, the stop, the finish and
// every file of the run, the PDF printed by the headless browser.
TEST(FullRun, FromIniciarToTheWrittenReports) {
  orvo::testing::test_app();
  Rig rig(true);
  AppServices s = full_run_services(rig);
  OrvoStressApp app(std::move(s));
  ASSERT_NO_FATAL_FAILURE(click_one_minute_cpu_run(app, rig));
  // The fake clock runs at most ten times as fast as the real worker: a busy machine's second of
  // silence must not read as the half minute that names a worker hung.
  ASSERT_TRUE(testing::advance_until(
      rig.clock, [&] { return app.run().stopping; }, 100, 10, 60000));
  EXPECT_EQ(app.run().stop_reason, std::string(DURATION_DONE));
  ASSERT_TRUE(run_until(
      rig, [&] { return !rig.shown.empty(); }, 50));
  EXPECT_EQ(rig.shown[0].result, "PASS");
  EXPECT_EQ(app.status_var().get(), "CONCLUÍDO");
  EXPECT_FALSE(app.stop_button()->isEnabled());
  EXPECT_TRUE(app.start_button()->isEnabled());
  ASSERT_TRUE(renders_done(app));
  ASSERT_TRUE(rig.shown[0].report_path);
  const fs::path path = *rig.shown[0].report_path;
  EXPECT_EQ(path.parent_path(), rig.dir.path() / "program" / "reports");
  EXPECT_TRUE(path.filename().string().starts_with("teste_"));
  const Json report = read_json(path);
  std::vector<std::string> want = REPORT_KEYS;
  for (const char* optional_key : {"fault_locus", "findings", "report_files"}) {
    if (report.contains(optional_key)) want.emplace_back(optional_key);
  }
  EXPECT_EQ(keys_of(report), want);
  EXPECT_EQ(report["test"], "CPU");
  EXPECT_EQ(report["result"], "PASS");
  EXPECT_GE(report["elapsed_seconds"].get<double>(), 60.0);
  EXPECT_FALSE(report["samples"].empty());
  EXPECT_EQ(report["completo_staged"], false);
  expect_rendered(report);
}

// Runs the selected tab from Iniciar to its shown result and rendered files; the saved report.
Json run_to_report(OrvoStressApp& app, Rig& rig) {
  const std::size_t before = rig.shown.size();
  QTest::mouseClick(app.start_button(), Qt::LeftButton);
  EXPECT_TRUE(run_until(
      rig, [&] { return app.run().workers_ready; }, 10));
  EXPECT_TRUE(run_until(
      rig, [&] { return rig.shown.size() > before; }, 500, 90000));
  EXPECT_TRUE(renders_done(app));
  if (rig.shown.size() <= before || !rig.shown.back().report_path) return nullptr;
  return read_json(*rig.shown.back().report_path);
}

std::vector<std::string> event_lines(const Json& report) {
  std::vector<std::string> out;
  for (const auto& l : report.value("events", Json::array())) out.push_back(l.get<std::string>());
  return out;
}

// A CPU run and then a memory run, each with its real workers: the memory run's report holds its
// own lines only.
TEST(RunRecord, EachRunsEventsAreItsOwn) {
  orvo::testing::test_app();
  Rig rig;
  AppServices s = rig.services();
  s.cpu_thermal = [] { return CpuThermal{45.0, true, ""}; };
  s.admin = true;
  s.ram_target = [](int) { return kMinRamTarget; };
  s.available_memory = [] { return std::uint64_t{8} << 30; };
  OrvoStressApp app(std::move(s));
  rig.clock.advance(6000);
  app.settings().cpu_workers_var.set(1);
  app.settings().duration_var.set(1);
  app.show();
  const Json first = run_to_report(app, rig);
  ASSERT_TRUE(first.is_object());
  ASSERT_EQ(first["test"], "CPU");

  app.settings().selected_test.set("MEMÓRIA");
  const Json second = run_to_report(app, rig);
  ASSERT_TRUE(second.is_object());
  ASSERT_EQ(second["test"], "MEMÓRIA");
  const auto mine = event_lines(second);
  ASSERT_FALSE(mine.empty());
  EXPECT_NE(mine.front().find("RAM: "), std::string::npos) << mine.front();
  const auto theirs = event_lines(first);
  for (const std::string& line : mine) {
    EXPECT_EQ(std::count(theirs.begin(), theirs.end(), line), 0) << line;
    for (const char* cpu_text : {"Iniciando CPU", "CPU 1:", "Teste CPU", "perfil"}) {
      if (line.find("RAM:") != std::string::npos) continue;
      EXPECT_EQ(line.find(cpu_text), std::string::npos) << line;
    }
  }
}

// Eight real CPU workers logging past the cap of the event list: the report and the journal keep
// the run's first lines, and the workers' raw frames are only the newest few of the report.
TEST(RunRecord, EightCpuWorkersPastTheCapKeepTheRunsStartLines) {
  orvo::testing::test_app();
  Rig rig;
  AppServices s = rig.services();
  s.cpu_thermal = [] { return CpuThermal{45.0, true, ""}; };
  s.admin = true;
  s.logical_processors = 8;
  std::atomic<int> lines_logged = 0;
  std::vector<std::string> journal;
  s.journal_log = [&journal](const std::string& t) { journal.push_back(t); };
  s.journal_heartbeat = [&lines_logged](const std::string&) { ++lines_logged; };
  OrvoStressApp app(std::move(s));
  rig.clock.advance(6000);
  app.settings().cpu_workers_var.set(8);
  app.settings().cpu_profile_var.set("thermal");
  app.settings().duration_var.set(60);
  app.show();
  QTest::mouseClick(app.start_button(), Qt::LeftButton);
  ASSERT_TRUE(run_until(
      rig, [&] { return app.run().workers_ready; }, 10));
  // Past the cap of 800 lines, in real time: the workers send a frame a second each.
  ASSERT_TRUE(run_until(
      rig, [&] { return lines_logged > static_cast<int>(EventLines::LIMIT) + 40; }, 2, 240000));
  app.stop_test(std::string(DURATION_DONE));
  ASSERT_TRUE(run_until(
      rig, [&] { return !rig.shown.empty(); }, 50, 60000));
  ASSERT_TRUE(renders_done(app));
  ASSERT_TRUE(rig.shown[0].report_path);
  const auto events = event_lines(read_json(*rig.shown[0].report_path));
  auto has = [&](const std::vector<std::string>& lines, std::string_view text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  for (const char* start :
       {"CPU: 8/8 workers", "Iniciando CPU…", "Teste CPU iniciado", "Duração concluída"}) {
    EXPECT_TRUE(has(events, start)) << start;
  }
  for (const char* start : {"CPU: 8/8 workers", "Iniciando CPU…", "Teste CPU iniciado"}) {
    EXPECT_TRUE(has(journal, start)) << start;
  }
  const auto frames = std::count_if(events.begin(), events.end(), [](const std::string& l) {
    return l.find(": {") != std::string::npos;
  });
  EXPECT_GT(frames, 0);
  EXPECT_LE(static_cast<std::size_t>(frames), EventLines::PROGRESS_KEPT);
  EXPECT_FALSE(has(journal, ": {\"")) << "a raw worker frame in the journal's lines";
}

// A finished run's result window opens before the report thread has printed its PDF; it offers
// "Abrir PDF" once the PDF is written, and that is the PDF of this run's report.
TEST(FullRun, TheResultWindowOffersThePdfOnceItIsWritten) {
  orvo::testing::test_app();
  Rig rig(true);
  AppServices s = full_run_services(rig);
  s.result_window = [&rig](OrvoStressApp& app, const FinishedRun& r) {
    rig.shown.push_back(r);
    open_result_popup(app, r);
  };
  OrvoStressApp app(std::move(s));
  ASSERT_NO_FATAL_FAILURE(click_one_minute_cpu_run(app, rig));
  ASSERT_TRUE(run_until(
      rig, [&] { return !rig.shown.empty(); }, 500, 90000));
  auto* popup = dynamic_cast<ResultPopup*>(app.result_popup());
  ASSERT_NE(popup, nullptr);
  ASSERT_TRUE(renders_done(app));
  QCoreApplication::processEvents();
  ASSERT_NE(popup->pdf_button(), nullptr) << "no \"Abrir PDF\" once the PDF was written";
  ASSERT_TRUE(popup->pdf());
  EXPECT_TRUE(fs::exists(*popup->pdf()));
  ASSERT_TRUE(rig.shown[0].report_path);
  EXPECT_EQ(popup->pdf()->parent_path(), rig.shown[0].report_path->parent_path());
  const Json report = read_json(*rig.shown[0].report_path);
  EXPECT_EQ(popup->pdf()->string(), report["report_files"]["laudo_pdf"].get<std::string>());
  popup->close();
}

// A VRAM scan cycle cut short by the run's end and one cut by Parar, each with the real GPU
// worker on the CPU's OpenCL: saved as partial with what it covered, never counted as a
// complete cycle, and the summary, the scan files, the verdict and the pool's record agree.
TEST(VramScanRun, ACycleCutShortIsSavedPartialAndCountedApart) {
  orvo::testing::TempDir cache;
  orvo::testing::ScopedEnv cpu(std::string(platform::kOpenClCpuEnv), "1"),
      mem("POCL_MEMORY_LIMIT", "1"), threads("POCL_MAX_PTHREAD_COUNT", "2"),
      cache_dir("POCL_CACHE_DIR", cache.path().string());
  orvo::testing::test_app();
  for (const bool by_parar : {false, true}) {
    SCOPED_TRACE(by_parar ? "Parar" : "fim da duração");
    Rig rig(true);
    AppServices s = rig.services();
    // The worker finds POCL itself; the window process lists no OpenCL devices here.
    s.list_gpus = [] { return std::vector<std::string>{"OpenCL CPU"}; };
    OrvoStressApp app(std::move(s));
    rig.clock.advance(6000);
    app.settings().duration_var.set(60);
    app.settings().vram_var.set(40);
    app.settings().mats_coverage_var.set(100);
    app.settings().selected_test.set("GPU");
    app.show();
    QTest::mouseClick(app.start_button(), Qt::LeftButton);
    ASSERT_TRUE(app.run().running) << "no OpenCL device";
    ASSERT_TRUE(run_until(
        rig, [&] { return app.run().gpu_phase_label.starts_with("Varredura MATS ciclo 1"); }, 5,
        240000));
    // A little into the cycle, in real time, so some of it is covered.
    testing::advance_until(
        rig.clock, [] { return false; }, 1, 10, 1500);
    if (by_parar) {
      QTest::mouseClick(app.stop_button(), Qt::LeftButton);
    } else {
      app.stop_test(std::string(DURATION_DONE));
    }
    // At the pace of real time, so the worker's grace is real too and it sends its cycle.
    ASSERT_TRUE(run_until(
        rig, [&] { return !rig.shown.empty(); }, 5, 180000));
    ASSERT_TRUE(renders_done(app));
    ASSERT_TRUE(rig.shown[0].report_path);
    const Json report = read_json(*rig.shown[0].report_path);
    const Json& cycles = report["mats_cycles"];
    ASSERT_EQ(cycles.size(), 1u) << common::dump(report["mats_summary"]);
    const Json& cycle = cycles[0];
    EXPECT_EQ(cycle["complete"], false);
    EXPECT_EQ(cycle["passed"], false);
    EXPECT_EQ(cycle["total_errors"], 0);
    const double coverage = cycle["coverage_percent"].get<double>();
    EXPECT_LT(coverage, 100.0);
    EXPECT_GE(coverage, 0.0);
    std::int64_t tested = 0, size = 0;
    for (const auto& p : cycle["partitions"]) {
      tested += p["tested_bytes"].get<std::int64_t>();
      size += p["size_bytes"].get<std::int64_t>();
    }
    EXPECT_EQ(cycle["tested_mb"].get<std::int64_t>(), tested / (1 << 20));
    EXPECT_NEAR(coverage, size > 0 ? 100.0 * static_cast<double>(tested) / size : 0.0, 0.01);
    const std::string summary = report["mats_summary"].get<std::string>();
    EXPECT_TRUE(summary.starts_with("Incompleta — 1 ciclo(s) parcial(is) · cobertura ")) << summary;
    EXPECT_EQ(summary.find("OK ("), std::string::npos) << summary;
    ASSERT_TRUE(report["mats"].contains("allocation"));
    EXPECT_GT(report["mats"]["allocation"]["allocated_mb"].get<double>(), 0);
    const auto nano = platform::read_file(cycle["nanoreport_txt"].get<std::string>());
    ASSERT_TRUE(nano);
    EXPECT_NE(nano->find("STATUS=PARTIAL"), std::string::npos) << *nano;
    EXPECT_NE(nano->find("COMPLETE=0"), std::string::npos);
    EXPECT_NE(report["gpu_verdict"]["verdict"], "PASS");
    EXPECT_NE(report["result"], "PASS");
  }
}

// Run in a private mount namespace by the test below, with the program folder bind-mounted
// read-only: a whole run with a VRAM scan cycle, its files going to the per-user fallback.
TEST(ReadOnlyProgramFolder, InnerRun) {
  const char* program = std::getenv("ORVO_TEST_RO_PROGRAM");
  const char* user = std::getenv("ORVO_TEST_RO_USER");
  if (!program || !user) GTEST_SKIP() << "started by ReadOnlyProgramFolder.FilesOutliveTheProgram";
  orvo::testing::test_app();
  Rig rig(true);
  AppServices s = rig.services();
  s.app_dir = program;
  s.user_dir = user;
  OrvoStressApp app(std::move(s));
  begin_by_hand(app, rig, "CPU");
  start_script(app,
               {{StatusKind::mats_report, "GPU",
                 R"({"cycle": 1, "total_errors": 0, "report_txt": "R", "nanoreport_txt": "N"})"}},
               ScriptEnd::exit);
  ASSERT_TRUE(run_until(rig, [&] { return !app.evidence()->evidence().mats_cycles.empty(); }));
  app.stop_test(std::string(DURATION_DONE));
  ASSERT_TRUE(run_until(rig, [&] { return !rig.shown.empty(); }));
  ASSERT_TRUE(renders_done(app));
  ASSERT_TRUE(rig.shown[0].report_path);
  EXPECT_EQ(rig.shown[0].report_path->parent_path(), fs::path(user) / "reports");
}

TEST(ReadOnlyProgramFolder, FilesOutliveTheProgram) {
  orvo::testing::TempDir base;
  const fs::path program = base.path() / "program";
  const fs::path user = base.path() / "user";
  fs::create_directories(program);
  const std::string script =
      "mount --bind \"$1\" \"$1\" && mount -o remount,ro,bind \"$1\" && echo MOUNTED && "
      "touch \"$1/x\" 2>/dev/null && exit 3; exec \"$2\" "
      "--gtest_filter=ReadOnlyProgramFolder.InnerRun";
  platform::RunOptions opts;
  opts.timeout = std::chrono::milliseconds(120000);
  opts.env = {{"ORVO_TEST_RO_PROGRAM", program.string()}, {"ORVO_TEST_RO_USER", user.string()}};
  const auto r =
      platform::run_process({"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                             script, "sh", program.string(), platform::executable_path().string()},
                            opts);
  if (r.out.find("MOUNTED") == std::string::npos) {
    GTEST_SKIP() << "no private read-only mount here: " << r.err << r.error;
  }
  ASSERT_TRUE(r.ok()) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(program / "reports"));

  // The program has ended; the purge of its scratch and caches leaves the reports alone.
  diskevents::ScratchContext ctx = diskevents::process_scratch_context();
  ctx.system_root = ctx.c_root = base.path() / "c";
  ctx.temp_dir = base.path() / "tmp";
  ctx.user_dir = user;
  ctx.fixed_roots = [] { return std::vector<std::string>{}; };
  fs::create_directories(ctx.temp_dir);
  diskevents::purge_client_scratch(true, ctx);
  const fs::path reports = user / "reports";
  for (const char* prefix :
       {"teste_", "relatorio_", "laudo_", "mats_report_", "mats_nanoreport_"}) {
    EXPECT_FALSE(files_in(reports, prefix).empty()) << prefix;
  }
  const auto json = files_in(reports, "teste_");
  ASSERT_EQ(json.size(), 1u);
  expect_rendered(read_json(json[0]));
}

}  // namespace
}  // namespace orvo::window
