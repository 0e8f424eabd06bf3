// A one-minute CPU run of the real main window with the system's own services and real worker
// processes (this executable, started with the worker argument, as the workbench starts itself),
// driven through the window's own start path, with every question box answered yes. It waits for
// the result window, checks the run's JSON and HTML reports and prints their paths; it exits 1 with
// the event log when the run does not get there within its time. Used under Wine, where no
// operator clicks.
//   orvo_cpu_run_check [minutes] [workers]   (1 minute, 2 workers: the machine is a shared one)
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/json.h"
#include "engines/worker_kinds.h"
#include "engines/worker_runtime.h"
#include "platform/companion.h"
#include "platform/files.h"
#include "runtime/blackbox.h"
#include "testpanels/panel_factory.h"
#include "window/kit/style.h"
#include "window/run/dispatcher.h"
#include "window/shell/main_window.h"
#include "window/testing/scripted_dialogs.h"

namespace {

namespace fs = std::filesystem;
namespace win = orvo::window;

int fail(win::OrvoStressApp& shell, const std::string& why) {
  std::fprintf(stderr, "cpu-run: %s\n", why.c_str());
  for (const auto& line : shell.events()) std::fprintf(stderr, "  %s\n", line.c_str());
  return 1;
}

// The run's reports as written: the JSON report names the CPU test and its result, and the HTML
// report beside it is not empty.
std::string check_reports(const fs::path& json_path, const std::string& result) {
  const auto text = orvo::platform::read_file(json_path);
  if (!text) return "the JSON report cannot be read: " + json_path.string();
  const auto report = orvo::common::parse_json_object(*text);
  if (!report) return "the JSON report is no JSON object";
  if (report->value("test", std::string()) != "CPU") return "the JSON report is not a CPU run's";
  if (report->value("result", std::string()) != result) {
    return "the JSON report's result is not the window's " + result;
  }
  for (const auto& e : fs::directory_iterator(json_path.parent_path())) {
    if (e.path().extension() == ".html" && e.is_regular_file() && e.file_size() > 0) return "";
  }
  return "no HTML report beside " + json_path.string();
}

int run_check(int argc, char** argv) {
  const int minutes = argc > 1 ? std::atoi(argv[1]) : 1;
  const int workers = argc > 2 ? std::atoi(argv[2]) : 2;
  QApplication app(argc, argv);
  win::install_app_style(app);
  win::UiDispatcher::instance();
  win::testing::ScriptedDialogs dialogs;
  dialogs.auto_answer = true;

  std::optional<win::FinishedRun> shown;
  win::AppServices services = win::AppServices::system(dialogs);
  services.result_window = [&shown, open = services.result_window](win::OrvoStressApp& a,
                                                                   const win::FinishedRun& r) {
    shown = r;
    if (open) open(a, r);
  };
  orvo::testpanels::install_panels(services.panels);
  win::OrvoStressApp shell(std::move(services));
  shell.show();
  shell.settings().duration_var.set(minutes);
  shell.settings().cpu_workers_var.set(workers);
  shell.select("CPU");

  int rc = 1;
  bool started = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    // The deferred boot lists the GPUs first; a start before it ends would be refused.
    if (!started) {
      if (shell.status_var().get() == "CARREGANDO") return;
      started = true;
      std::printf("cpu-run: starting a %d-minute CPU run with %d workers\n", minutes, workers);
      std::fflush(stdout);
      shell.start_selected();
      return;
    }
    if (!shown || shell.renders_pending() > 0) return;
    // A run cut short (a worker that could not start its maths, a missing library) is no check
    // of the workers: the run must have gone its whole length without failing.
    if (shown->result == "FAIL" || shown->elapsed_s < minutes * 60 * 0.95) {
      rc = fail(shell, "the run ended " + shown->result + " after " +
                           std::to_string(static_cast<int>(shown->elapsed_s)) + " s");
    } else if (!shown->report_path) {
      rc = fail(shell, "the run ended (" + shown->result + ") without a report");
    } else if (const std::string why = check_reports(*shown->report_path, shown->result);
               !why.empty()) {
      rc = fail(shell, why);
    } else {
      std::printf("cpu-run: result window \"%s\" after %.0f s; report %s\n", shown->result.c_str(),
                  shown->elapsed_s, shown->report_path->string().c_str());
      rc = 0;
    }
    QApplication::quit();
  });
  poll.start(200);
  QTimer::singleShot((minutes + 4) * 60 * 1000, [&] {
    rc = fail(shell, "no result window in time");
    QApplication::quit();
  });
  QApplication::exec();
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  orvo::platform::set_companion_log(orvo::runtime::worker_log);
  if (auto code = orvo::engines::dispatch_worker(orvo::engines::WORKBENCH_WORKER_KINDS, argc, argv,
                                                 orvo::runtime::worker_log)) {
    return *code;
  }
  const int rc = run_check(argc, argv);
  std::fflush(nullptr);
  std::_Exit(rc);
}
