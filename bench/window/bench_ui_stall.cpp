// The longest stretch the UI thread is held during the three moments when the window ends worker
// processes: a stop (Parar) of a run whose workers ignore the polite end and the stop signal, a
// Completo stage change whose workers do the same, and a GPU worker restart whose old worker
// ignores its end. Every timer job the window runs is timed (each is one uninterrupted stretch of
// the UI thread), and so is the call that starts each moment. The workers are real processes of
// this executable. The figure of each moment is compared with the 50 ms the window may be held.

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "engines/worker_kinds.h"
#include "engines/worker_runtime.h"
#include "verdict/completo_stages.h"
#include "window/kit/dialogs.h"
#include "window/shell/main_window.h"

namespace {

namespace win = orvo::window;
using Clock = std::chrono::steady_clock;

constexpr double kGoalMs = 50.0;
constexpr std::string_view kStubborn = "bench_stubborn";

// Deaf to the polite end and to the stop signal: only a kill ends it.
void stubborn_worker(orvo::engines::WorkerContext&) {
  std::signal(SIGTERM, SIG_IGN);
  for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

constexpr std::array<orvo::engines::WorkerKind, 4> kKinds = {{
    orvo::engines::WORKBENCH_WORKER_KINDS[0],
    orvo::engines::WORKBENCH_WORKER_KINDS[1],
    orvo::engines::WORKBENCH_WORKER_KINDS[2],
    {kStubborn, &stubborn_worker},
}};

// A fake clock whose every job is timed on the real one.
class TimedScheduler : public win::Scheduler {
 public:
  void post(int delay_ms, std::function<void()> job) override {
    inner_.post(delay_ms, [this, job = std::move(job)] {
      const auto t0 = Clock::now();
      job();
      note(Clock::now() - t0);
    });
  }
  std::int64_t now_ms() const override { return inner_.now_ms(); }
  void advance(std::int64_t ms) { inner_.advance(ms); }
  void note(Clock::duration d) {
    longest_ms_ = std::max(longest_ms_, std::chrono::duration<double, std::milli>(d).count());
  }
  double take_longest() { return std::exchange(longest_ms_, 0.0); }

 private:
  win::ManualScheduler inner_{1000};
  double longest_ms_ = 0.0;
};

template <class F>
void timed(TimedScheduler& clock, F&& f) {
  const auto t0 = Clock::now();
  f();
  clock.note(Clock::now() - t0);
}

// A run record with `n` stubborn workers, named as the window names its own.
void begin(win::OrvoStressApp& app, TimedScheduler& clock, const std::string& test, int n) {
  app.reset_run(test, false);
  win::RunState& r = app.run();
  r.running = true;
  r.test_name = test;
  r.started_at_ms = clock.now_ms();
  r.duration_seconds = 86400;
  std::vector<win::PlannedWorker> plan;
  for (int i = 0; i < n; ++i) plan.push_back({std::string(kStubborn), orvo::common::Json::array()});
  win::spawn_run(kKinds, plan, *r.stop_event, r.status_queue, *r.processes);
  r.workers_ready = true;
}

// Moves the fake clock in 50 ms steps, with a little real time for the processes, until done.
template <class Done>
void run_until(TimedScheduler& clock, Done done, int limit_steps = 2000) {
  for (int i = 0; i < limit_steps && !done(); ++i) {
    clock.advance(50);
    QApplication::processEvents(QEventLoop::AllEvents, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void report(const char* what, double ms) {
  std::printf("%-40s %8.1f ms   (%.2f × the %.0f ms goal)\n", what, ms, ms / kGoalMs, kGoalMs);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (auto code = orvo::engines::dispatch_worker(kKinds, argc, argv)) return *code;
  QApplication qt(argc, argv);
  win::QtDialogs dialogs;
  TimedScheduler clock;
  win::AppServices s;
  s.scheduler = &clock;
  s.dialogs = &dialogs;
  s.profile = orvo::runtime::normal_boot_profile();
  s.logical_processors = 4;
  s.worker_kinds = kKinds;
  s.read_snapshot = [] { return orvo::sensors::Snapshot{}; };
  const auto dir = std::filesystem::temp_directory_path() / "orvo_bench_ui_stall";
  s.app_dir = dir / "program";
  s.user_dir = dir / "user";
  std::filesystem::create_directories(s.app_dir);
  s.result_window = [](win::OrvoStressApp&, const win::FinishedRun&) {};
  win::OrvoStressApp app(std::move(s));
  clock.advance(6000);
  clock.take_longest();

  // A first finish loads what finishing needs (libraries, fonts) once per process: measured
  // apart, so the figures below are those of the stop chain itself.
  begin(app, clock, "CPU", 0);
  timed(clock, [&] { app.stop_test(); });
  run_until(clock, [&] { return !app.run().running; });
  report("first finish of the process (no workers)", clock.take_longest());

  // Parar, with four workers that only a kill ends.
  begin(app, clock, "CPU", 4);
  timed(clock, [&] { app.stop_test(); });
  run_until(clock, [&] { return !app.run().running; });
  report("stop (4 workers deaf to the stop)", clock.take_longest());

  // A Completo stage change, with four such workers in the CPU stage.
  begin(app, clock, "COMPLETO", 4);
  auto& c = app.run().completo;
  c.staged = true;
  c.results = orvo::verdict::empty_stage_results();
  c.index = 0;
  c.stage_duration_s = 30;
  c.stage_started_at_ms = clock.now_ms();
  timed(clock, [&] { app.completo_request_advance(); });
  run_until(clock, [&] { return app.run().completo.index >= 1; });
  report("stage change (4 workers deaf to the stop)", clock.take_longest());
  timed(clock, [&] { app.stop_test(); });
  run_until(clock, [&] { return !app.run().running; });
  clock.take_longest();

  // A GPU worker restart whose old worker ignores its end.
  begin(app, clock, "GPU", 1);
  win::RunState& r = app.run();
  r.gpu_test_active = true;
  r.gpu_worker_kind = std::string(kStubborn);
  r.gpu_worker_args = orvo::common::Json::array();
  r.processes->for_each([&](orvo::platform::WorkerProcess& p) { r.gpu_process = &p; });
  timed(clock, [&] { app.respawn_gpu_worker("bench"); });
  report("GPU worker restart (old one deaf)", clock.take_longest());
  timed(clock, [&] { app.stop_test(); });
  run_until(clock, [&] { return !app.run().running; });
  std::error_code ec;  // a report still rendering may hold a file there
  std::filesystem::remove_all(dir, ec);
  std::fflush(nullptr);
  std::_Exit(0);
}
