// Real CPU workers of a run, one of them killed or frozen while the others go on: the run never
// passes and the lost worker is named.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <algorithm>
#include <thread>

#include "engines/cpu_worker.h"
#include "engines/testing/worker_test_kinds.h"
#include "testing/qt_test_app.h"
#include "testing/test_util.h"
#include "window/shell/main_window.h"
#include "window/testing/run_by_hand.h"
#include "window/testing/scripted_dialogs.h"

namespace orvo::window {
namespace {

namespace fs = std::filesystem;

struct Rig {
  ManualScheduler clock{1000};
  testing::ScriptedDialogs dialogs;
  orvo::testing::TempDir dir;
  orvo::testing::ScopedEnv no_browser{"PATH", dir.path().string()};
  std::vector<FinishedRun> shown;

  AppServices services() {
    AppServices s = testing::real_worker_services(clock, dialogs, dir.path(), shown);
    return s;
  }
};

// Two real CPU workers with small sums, started and watched as a run's are.
void start_cpu_workers(OrvoStressApp& app, Rig& rig) {
  rig.clock.advance(6000);
  testing::begin_by_hand(app, rig.clock, "CPU");
  std::vector<PlannedWorker> plan;
  for (int i = 0; i < 2; ++i) {
    plan.push_back({std::string(engines::kCpuWorkerKind),
                    engines::cpu_worker_args({i, "thermal", 64, 256}),
                    "CPU " + std::to_string(i + 1)});
  }
  RunState& r = app.run();
  ASSERT_EQ(
      spawn_run(app.services().worker_kinds, plan, *r.stop_event, r.status_queue, *r.processes),
      std::string());
  app.watch_workers();
}

pid_t pid_of(OrvoStressApp& app, const std::string& source) {
  pid_t pid = -1;
  app.run().processes->for_each_named([&](platform::WorkerProcess& p, const std::string& s) {
    if (s == source) pid = static_cast<pid_t>(p.pid());
  });
  return pid;
}

bool has_error_starting(const OrvoStressApp& app, const std::string& prefix) {
  const auto& errors = app.evidence()->evidence().errors;
  return std::any_of(errors.begin(), errors.end(),
                     [&](const std::string& e) { return e.starts_with(prefix); });
}

TEST(LostWorker, AKilledOrFrozenCpuWorkerIsNamedAndTheRunFails) {
  orvo::testing::test_app();
  const struct {
    int signal;
    std::string named;
  } cases[] = {{SIGKILL, "CPU 2: processo encerrado sem finalizar (código -9)"},
               {SIGSTOP, "CPU 2: sem resposta há "}};
  for (const auto& c : cases) {
    Rig rig;
    OrvoStressApp app(rig.services());
    start_cpu_workers(app, rig);
    // Both have started and spoken (1.5 s of real time) before one is lost.
    const std::int64_t began = rig.clock.now_ms();
    ASSERT_TRUE(testing::advance_until(
        rig.clock, [&] { return rig.clock.now_ms() - began >= 5000; }, 100, 30, 20000));
    ASSERT_TRUE(app.run().running);
    const pid_t pid = pid_of(app, "CPU 2");
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, c.signal), 0);
    // The fake clock runs ten times faster than the real one, so the live worker's own rhythm
    // is measured on the same scale as the frozen one's silence.
    ASSERT_TRUE(testing::advance_until(
        rig.clock, [&] { return !rig.shown.empty(); }, 500, 50, 120000))
        << c.named;
    EXPECT_TRUE(has_error_starting(app, c.named)) << c.named;
    EXPECT_TRUE(app.run().stop_reason && app.run().stop_reason->starts_with(c.named));
    EXPECT_NE(rig.shown[0].result, "PASS");
    EXPECT_FALSE(has_error_starting(app, "CPU 1:")) << "the live worker is never named";
    ASSERT_TRUE(testing::renders_done(app));
  }
}

}  // namespace
}  // namespace orvo::window
