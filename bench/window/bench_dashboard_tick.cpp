// How much UI-thread time one warm dashboard tick of the main window costs on this machine: the
// sampler thread runs with the real telemetry readers and has published, four panels are built
// (the CPU panel shown), and each iteration is one tick: the watcher drains, the copy of the
// latest readings, the throttling analyser and the shown panel's live update; with a run, also
// the tracking with its sample and rules. Measured against the tick's 5 ms budget.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <thread>

#include "testpanels/panel_factory.h"
#include "window/kit/dialogs.h"
#include "window/shell/main_window.h"

namespace {

using orvo::window::OrvoStressApp;

constexpr double kBudgetMs = 5.0;

orvo::window::Dialogs& dialogs() {
  static orvo::window::QtDialogs d;
  return d;
}

OrvoStressApp& window() {
  static OrvoStressApp* app = [] {
    static orvo::window::ManualScheduler clock;
    orvo::window::AppServices s = orvo::window::AppServices::system(dialogs());
    s.scheduler = &clock;
    s.cache_tools = {};  // the start-up jobs are not what is measured
    s.list_gpus = {};
    orvo::testpanels::install_panels(s.panels);
    auto* w = new OrvoStressApp(std::move(s));
    for (const char* key : {"CPU", "MEMÓRIA", "GPU", "MOTHERBOARD"}) w->ensure_panel(key);
    w->show_panel("CPU");
    w->show();
    clock.advance(1000);  // the sampler starts; the first ticks read on their own
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // and publishes
    for (int i = 0; i < 3; ++i) w->update_dashboard();
    return w;
  }();
  return *app;
}

void BM_WarmDashboardTick(benchmark::State& state) {
  OrvoStressApp& app = window();
  auto& run = app.run();
  run.running = state.range(0) != 0;
  run.test_name = "CPU";
  run.duration_seconds = 600;
  for (auto _ : state) {
    app.update_dashboard();
    QApplication::processEvents();
  }
  run.running = false;
  run.samples.clear();
}
BENCHMARK(BM_WarmDashboardTick)->Arg(0)->ArgName("run")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WarmDashboardTick)->Arg(1)->ArgName("run")->Unit(benchmark::kMicrosecond);

class TickReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      const double ms =
          run.GetAdjustedCPUTime() * 1e3 / benchmark::GetTimeUnitMultiplier(run.time_unit);
      std::printf("  %s: %.3f ms of UI-thread time per tick = %.1f%% of the %.0f ms budget\n",
                  run.benchmark_name().c_str(), ms, ms / kBudgetMs * 100.0, kBudgetMs);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication qt(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TickReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::fflush(stdout);
  // The window and its sampler thread live until the process ends.
  std::_Exit(0);
}
