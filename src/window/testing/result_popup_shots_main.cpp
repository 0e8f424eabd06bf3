// Opens the main window on the display it is given and, for saved run reports copied into a
// scratch reports folder (a passed Completo run, a failed storage run, an inconclusive memory
// run, a CPU run cut by its thermal limit, a GPU run with VRAM errors), the result window as the
// finish opens it; saves a picture of each in the folder named by its first argument
// (result_<name>.png). For a person to look at; it checks nothing.
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QThread>
#include <cstdio>
#include <filesystem>
#include <string>

#include "window/dialogs/result_popup.h"
#include "window/kit/dialogs.h"
#include "window/kit/style.h"
#include "window/run/dispatcher.h"
#include "window/shell/main_window.h"

namespace {

namespace fs = std::filesystem;

void pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
  }
}

struct Shot {
  const char* fixture;
  const char* result;
  const char* test_name;
  double elapsed_s;
  const char* picture;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <artefacts folder> <scratch folder>\n", argv[0]);
    return 2;
  }
  QApplication qapp(argc, argv);
  orvo::window::install_app_style(qapp);
  orvo::window::UiDispatcher::instance();
  const fs::path out = argv[1];
  const fs::path reports = fs::path(argv[2]) / "reports";
  fs::create_directories(out);
  fs::create_directories(reports);

  orvo::window::QtDialogs dialogs;
  orvo::window::AppServices services = orvo::window::AppServices::system(dialogs);
  services.start_sampler = false;
  services.open_path = [](const fs::path&) { return true; };
  orvo::window::OrvoStressApp app(std::move(services));
  app.resize(1280, 800);
  app.show();
  pump(1500);

  const Shot shots[] = {
      {"completo_pass", "PASS", "COMPLETO", 1835.0, "result_pass.png"},
      {"storage_verify_fail", "FAIL", "ARMAZENAMENTO", 240.0, "result_fail.png"},
      {"memory_oom_inconclusive", "INCONCLUSIVE", "MEMÓRIA", 125.7, "result_inconclusive.png"},
      {"cpu_thermal_abort", "FAIL", "CPU", 412.0, "result_cpu.png"},
      {"gpu_vram_fail", "FAIL", "GPU", 700.4, "result_gpu.png"},
  };
  int stamp = 1;
  for (const Shot& shot : shots) {
    const fs::path report = reports / ("teste_2025010" + std::to_string(stamp++) + "_120000.json");
    fs::copy_file(fs::path(ORVO_TESTDATA) / "result_popup" / (std::string(shot.fixture) + ".json"),
                  report, fs::copy_options::overwrite_existing);
    orvo::window::FinishedRun run;
    run.result = shot.result;
    run.test_name = shot.test_name;
    run.elapsed_s = shot.elapsed_s;
    run.report_path = report;
    app.show_result_popup(run);
    pump(400);
    const auto popups = app.findChildren<orvo::window::ResultPopup*>();
    if (popups.size() != 1) return 1;
    if (!popups.front()->grab().save(QString::fromStdString((out / shot.picture).string()))) {
      return 1;
    }
    popups.front()->close();
    pump(200);
  }
  return 0;
}
