// Test-only: a run of the window set up by hand, scripted workers started into it, and the loops
// that move the fake clock or wait for real time while the workers and the renderer do their work.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engines/testing/worker_test_kinds.h"
#include "runtime/usb_runtime.h"
#include "window/run/scheduler.h"
#include "window/shell/main_window.h"
#include "window/testing/script_worker.h"

namespace orvo::window::testing {

// Lets the window's deferred boot run to its end. Its GPU listing puts "PRONTO" on the chip
// whenever no run is active, so one that came back after a short run would hide its result.
inline void boot_done(OrvoStressApp& app, ManualScheduler& clock) {
  for (int i = 0; i < 50 && app.status_var().get() != "CARREGANDO"; ++i) {
    clock.advance(20);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  QElapsedTimer t;
  t.start();
  while (app.status_var().get() == "CARREGANDO" && t.elapsed() < 60000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

// Gives app a new run record, that of a running test, without starting its workers, once the
// window has booted.
inline void begin_by_hand(OrvoStressApp& app, ManualScheduler& clock, const std::string& test) {
  boot_done(app, clock);
  app.reset_run(test, test == "GPU");
  RunState& r = app.run();
  r.running = true;
  r.test_name = test;
  r.stop_event = platform::StopSignal::create();
  ASSERT_TRUE(r.stop_event);
  r.status_queue = std::make_shared<engines::StatusQueue>();
  r.processes = std::make_shared<RunWorkers>();
  r.started_at_ms = clock.now_ms();
  // A day: however slowly a loaded machine starts the scripted workers, the fast-moving fake
  // clock never ends the run by its duration before they answer.
  r.duration_seconds = 86400;
  r.workers_ready = true;
  r.gpu_test_active = test == "GPU";
}

// The services of a window that runs the test binary's real workers on a manual clock, with its
// program and per-user folders under `dir` and every finished run kept in `shown`.
inline AppServices real_worker_services(ManualScheduler& clock, Dialogs& dialogs,
                                        const std::filesystem::path& dir,
                                        std::vector<FinishedRun>& shown) {
  AppServices s;
  s.scheduler = &clock;
  s.dialogs = &dialogs;
  s.profile = runtime::normal_boot_profile();
  s.logical_processors = 4;
  s.worker_kinds = engines::testing_support::TEST_BINARY_WORKER_KINDS;
  s.read_snapshot = [] { return sensors::Snapshot{}; };
  s.app_dir = dir / "program";
  s.user_dir = dir / "user";
  std::filesystem::create_directories(s.app_dir);
  s.result_window = [&shown](OrvoStressApp&, const FinishedRun& r) { shown.push_back(r); };
  return s;
}

// A scripted worker sending `list`, then ending as `end`, added to the run's workers.
inline platform::WorkerProcess* start_script(OrvoStressApp& app,
                                             const std::vector<engines::StatusMessage>& list,
                                             ScriptEnd end) {
  std::string error;
  auto p = engines::start_worker(engines::testing_support::TEST_BINARY_WORKER_KINDS,
                                 kScriptWorkerKind, script_args(list, end), *app.run().stop_event,
                                 app.run().status_queue, &error);
  EXPECT_TRUE(p) << error;
  platform::WorkerProcess* raw = p.get();
  app.run().processes->add(std::move(p));
  return raw;
}

// Moves the clock in steps of `step` ms, each after `pause_ms` of real time for the workers,
// until done or `limit_ms` of real time passed.
inline bool advance_until(ManualScheduler& clock, const std::function<bool()>& done, int step,
                          int pause_ms, int limit_ms) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < limit_ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    clock.advance(step);
    QCoreApplication::processEvents(QEventLoop::AllEvents, std::max(5, pause_ms));
  }
  return done();
}

// Whether any event-log line of the window holds `text`.
inline bool logged(const OrvoStressApp& app, const std::string& text) {
  const auto all = app.events();
  return std::any_of(all.begin(), all.end(),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// The files in `dir` whose names start with `prefix` (none when the folder is missing).
inline std::vector<std::filesystem::path> files_in(const std::filesystem::path& dir,
                                                   std::string_view prefix) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path());
  }
  return out;
}

// Waits in real time, the fake clock standing still, so no grace or deadline runs out meanwhile.
inline bool wait_real(const std::function<bool()>& done, int ms = 15000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done();
}

// Until the finish's HTML, PDF and laudo are rendered (at most a minute).
inline bool renders_done(OrvoStressApp& app) {
  QElapsedTimer t;
  t.start();
  while (app.renders_pending() > 0 && t.elapsed() < 60000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return app.renders_pending() == 0;
}

}  // namespace orvo::window::testing
