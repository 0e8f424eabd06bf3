// The workbench executable. It is also every worker process of a stress run: started with the
// worker argument it runs only that worker, of the workbench's kinds, before anything of the
// window (no GUI, no sensor bridge, no instance lock) is touched. Otherwise it asks for
// administrator rights, makes sure it is the only open copy, installs the thermal driver when it
// is missing, and shows the main window until that is closed.
#include <QApplication>
#include <QPointer>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "delivery/catalog_sync.h"
#include "diskevents/scratch.h"
#include "engines/worker_kinds.h"
#include "engines/worker_runtime.h"
#include "platform/companion.h"
#include "platform/elevation.h"
#include "runtime/blackbox.h"
#include "runtime/branding.h"
#include "runtime/portable_assets.h"
#include "runtime/ui/unclean_dialog.h"
#include "runtime/usb_runtime.h"
#include "sensors/sensor_probe_elevation.h"
#include "testpanels/panel_factory.h"
#include "window/kit/dialogs.h"
#include "window/kit/style.h"
#include "window/run/dispatcher.h"
#include "window/run/scheduler.h"
#include "window/shell/main_window.h"
#include "window/shell/single_instance.h"
#include "window/shell/startup.h"

namespace {

namespace rt = orvo::runtime;
namespace win = orvo::window;

// The quiet update check waits until the window has settled.
constexpr int kUpdateCheckDelayMs = 1800;

std::vector<std::string> program_arguments() {
  std::vector<std::string> args;
  const QStringList all = QCoreApplication::arguments();
  for (qsizetype i = 1; i < all.size(); ++i) args.push_back(all[i].toStdString());
  return args;
}

// Shows the box and returns once it is closed.
void show_and_wait(win::Dialogs& dialogs, const std::string& text) {
  bool closed = false;
  dialogs.warning(nullptr, std::string(rt::APP_NAME), text, [&] {
    closed = true;
    QCoreApplication::quit();
  });
  if (!closed) QApplication::exec();
}

// What closing the main window does once its run has ended and been reported: no scratch file
// stays behind, the journal records a clean exit, and the next copy may start.
void close_path() {
  try {
    orvo::diskevents::purge_client_scratch(true);
  } catch (...) {
  }
  try {
    rt::get_blackbox().mark_clean();
  } catch (...) {
  }
  // A report still printing keeps this process a while; the next copy may start meanwhile.
  win::release_single_instance();
}

int run_workbench(int argc, char** argv) {
  QApplication app(argc, argv);
  if (!orvo::sensors::sensor_probe::ensure_admin(program_arguments())) return 0;
  win::install_app_style(app);
  win::UiDispatcher::instance();  // before any thread that hands a result back
  win::QtDialogs dialogs;

  if (!win::ensure_single_instance(win::acquire_single_instance(rt::user_data_dir()))) {
    show_and_wait(dialogs, win::already_open_text());
    return 0;
  }

  const std::string driver_note = win::run_driver_step(win::DriverStep::system(), dialogs);
  const rt::BootProfile profile = rt::boot_profile();

  win::AppServices services = win::AppServices::system(dialogs);
  services.on_close = close_path;
  orvo::testpanels::install_panels(services.panels);
  win::OrvoStressApp shell(std::move(services));
  shell.show();

  win::QtScheduler scheduler(&shell);
  win::StartupJobs jobs;
  jobs.log_event = [&shell](const std::string& text) { shell.append_event(text); };
  jobs.check_unclean = [] { return rt::get_blackbox().check_unclean_shutdown(); };
  jobs.show_unclean = [&shell](const rt::UncleanShutdownInfo& info) {
    rt::ui::show_unclean_dialog(&shell, info);
  };
  jobs.usb_notice = [&dialogs, &shell] {
    dialogs.information(&shell, std::string(rt::APP_NAME), win::usb_notice_text());
  };
  jobs.late_purge = [&shell] {
    win::UiDispatcher::instance().run<int>(
        &shell, [] { return orvo::diskevents::purge_client_scratch(true); }, [](int) {});
  };
  win::arm_startup_jobs(scheduler, profile, driver_note, jobs);
  // The catalogue's thread hands its one log line back; the guard is taken here, on the UI thread.
  orvo::delivery::sync_catalog_async([guard = QPointer<QObject>(&shell),
                                      &shell](const orvo::common::Json& catalog) {
    win::UiDispatcher::instance().hand_back(
        guard,
        [&shell, line = orvo::delivery::catalog_log_line(catalog)] { shell.append_event(line); });
  });
  scheduler.post(kUpdateCheckDelayMs, [&shell] { shell.check_for_updates(); });
  shell.refresh_user_area();
  scheduler.post(1000, [&shell] { shell.refresh_user_area(); });
  return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
  using orvo::engines::WORKBENCH_WORKER_KINDS;
  // A companion program passed over because this process is elevated is told in the journal,
  // a worker's through the journal folder its parent named.
  orvo::platform::set_companion_log(orvo::runtime::worker_log);
  if (auto code = orvo::engines::dispatch_worker(WORKBENCH_WORKER_KINDS, argc, argv,
                                                 orvo::runtime::worker_log)) {
    return *code;
  }
  orvo::platform::set_companion_log(
      [](std::string_view line) { orvo::runtime::get_blackbox().log(line); });
  const int rc = run_workbench(argc, argv);
  // Threads handing results back (a purge, an installer) may still run: the process ends here
  // without running static destructors under them.
  std::fflush(nullptr);
  std::_Exit(rc);
}
