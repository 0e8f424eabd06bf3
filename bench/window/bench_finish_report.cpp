// How long a finished run takes to reach its files on this machine: the finish on the UI thread
// up to the written JSON report (settling, fault locus, findings and the write included), then,
// on the report thread, the HTML report, the laudo and the browser's PDF, for a long run of
// 4,800 samples (80 minutes at one sample a second) with a few hundred event lines. Each figure is
// the median of five finishes, measured against the 100 ms the JSON, HTML and laudo may take, the
// 200 ms from the finish within which the laudo must be on disk, and the 2 s the browser PDF aims
// at.
#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "../machine_load.h"
#include "common/json.h"
#include "platform/files.h"
#include "verdict/pdf_report.h"
#include "window/kit/dialogs.h"
#include "window/run/run_tracking.h"
#include "window/shell/main_window.h"

namespace {

namespace fs = std::filesystem;
using orvo::window::OrvoStressApp;

constexpr int kSamples = 4800;
constexpr int kRounds = 5;

struct Times {
  double json_ms = 0, html_ms = 0, pdf_ms = 0, laudo_ms = 0, laudo_alone_ms = 0;
};

std::optional<fs::path> first_with(const fs::path& dir, std::string_view prefix,
                                   std::string_view suffix) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(prefix) && name.ends_with(suffix) && e.file_size(ec) > 0) return e.path();
  }
  return std::nullopt;
}

void begin_long_run(OrvoStressApp& app, orvo::window::ManualScheduler& clock) {
  auto& r = app.run();
  r.running = true;
  r.stopping = true;
  r.test_name = "CPU";
  r.stop_reason = "Duração concluída";
  r.stop_event = orvo::platform::StopSignal::create();
  r.status_queue = std::make_shared<orvo::engines::StatusQueue>();
  r.processes = std::make_shared<orvo::window::RunWorkers>();
  r.started_at_ms = clock.now_ms();
  r.samples.clear();
  orvo::sensors::Snapshot s;
  for (int i = 0; i < kSamples; ++i) {
    s.cpu_percent = 90 + i % 10;
    s.cpu_frequency_mhz = 3800 + i % 200;
    s.cpu_temperature_c = 70 + (i % 150) / 10.0;
    s.memory_percent = 40;
    r.samples.push_back(orvo::window::run_sample({.elapsed_s = i * 1.0, .snapshot = &s}));
  }
  for (int i = 0; i < 300; ++i) app.append_event("CPU 1: GFLOPS " + std::to_string(i), false);
  clock.advance(kSamples * 1000LL);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication qt(argc, argv);
  static orvo::window::QtDialogs dialogs;
  static orvo::window::ManualScheduler clock;
  const auto base = orvo::platform::make_private_dir(fs::temp_directory_path(), "orvo_bench_");
  if (!base) return 1;
  orvo::window::AppServices services = orvo::window::AppServices::system(dialogs);
  services.scheduler = &clock;
  services.cache_tools = {};
  services.list_gpus = {};
  services.start_sampler = false;
  services.app_dir = *base;
  services.journal_end = {};
  services.journal_session = {};
  auto* app = new OrvoStressApp(std::move(services));
  // The inventory is read at start-up in the program; warm its cache as the program would have.
  app->inventory().read_cpu();
  app->inventory().read_ram();
  app->inventory().read_gpu_extended();
  app->inventory().read_motherboard();
  clock.advance(10000);

  std::vector<Times> all;
  for (int round = 0; round < kRounds; ++round) {
    const fs::path reports = *base / "reports";
    std::error_code ec;
    fs::remove_all(reports, ec);
    begin_long_run(*app, clock);
    QElapsedTimer t;
    t.start();
    app->finish_test();
    Times times;
    times.json_ms = t.nsecsElapsed() / 1e6;
    while (app->renders_pending() > 0) {
      QApplication::processEvents(QEventLoop::AllEvents, 1);
      const double now = t.nsecsElapsed() / 1e6;
      if (times.html_ms == 0 && first_with(reports, "relatorio_", ".html")) times.html_ms = now;
      if (times.pdf_ms == 0 && first_with(reports, "relatorio_", ".pdf")) times.pdf_ms = now;
      if (times.laudo_ms == 0 && first_with(reports, "laudo_", ".pdf")) times.laudo_ms = now;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // The laudo alone, from the saved report, as the report thread writes it after the HTML.
    const auto json = first_with(reports, "teste_", ".json");
    if (json) {
      auto report = orvo::common::parse_json(*orvo::platform::read_file(*json)).value();
      QElapsedTimer l;
      l.start();
      orvo::verdict::generate_laudo_pdf(report, *base / "alone");
      times.laudo_alone_ms = l.nsecsElapsed() / 1e6;
      std::printf("round %d: JSON %.1f ms (%.1f MB)\n", round + 1, times.json_ms,
                  fs::file_size(*json) / 1e6);
    }
    all.push_back(times);
    clock.advance(60000);
  }
  auto med = [&](double Times::*m) {
    std::vector<double> v;
    for (const auto& t : all) v.push_back(t.*m);
    return median(v);
  };
  std::printf("finish -> JSON written (UI thread): %8.1f ms = %5.1f%% of 100 ms\n",
              med(&Times::json_ms), med(&Times::json_ms));
  std::printf("finish -> HTML written:             %8.1f ms = %5.1f%% of 100 ms\n",
              med(&Times::html_ms), med(&Times::html_ms));
  std::printf("finish -> browser PDF written:      %8.1f ms = %5.1f%% of 2 s\n",
              med(&Times::pdf_ms), med(&Times::pdf_ms) / 20.0);
  std::printf("finish -> laudo written:            %8.1f ms = %5.1f%% of 200 ms\n",
              med(&Times::laudo_ms), med(&Times::laudo_ms) / 2.0);
  std::printf("laudo alone:                        %8.1f ms = %5.1f%% of 100 ms\n",
              med(&Times::laudo_alone_ms), med(&Times::laudo_alone_ms));
  std::printf("(load average %s)\n", orvo::bench::load_average().c_str());
  std::fflush(stdout);
  std::error_code ec;
  fs::remove_all(*base, ec);
  std::_Exit(0);
}
