// Opens the main window and its settings dialog on the display it is given, with a results
// channel saved in a scratch program folder, and saves a picture of the dialog per tab in the
// folder named by its first argument (config_<n>.png). For a person to look at; it checks nothing.
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "window/dialogs/config_dialog.h"
#include "window/kit/dialogs.h"
#include "window/kit/style.h"
#include "window/run/dispatcher.h"
#include "window/shell/main_window.h"

namespace {

void pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <artefacts folder> <scratch folder>\n", argv[0]);
    return 2;
  }
  QApplication qapp(argc, argv);
  orvo::window::install_app_style(qapp);
  orvo::window::UiDispatcher::instance();
  const std::filesystem::path out = argv[1];
  const std::filesystem::path scratch = argv[2];
  std::filesystem::create_directories(out);
  std::filesystem::create_directories(scratch / "app");
  std::ofstream(scratch / "app" / "telegram.json")
      << R"({"enabled": true, "workshop_label": "Bancada 2", "telegram": {"chat_id": "555"}})";

  orvo::window::QtDialogs dialogs;
  orvo::window::AppServices services = orvo::window::AppServices::system(dialogs);
  services.start_sampler = false;
  services.delivery_folders = {scratch / "app", scratch / "user"};
  orvo::window::OrvoStressApp app(std::move(services));
  app.resize(1280, 800);
  app.show();
  pump(1500);
  app.open_config();
  orvo::window::ConfigDialog* dialog = app.config_dialog();
  if (dialog == nullptr) return 1;
  for (int i = 0; i < dialog->tabs()->count(); ++i) {
    dialog->tabs()->setCurrentIndex(i);
    pump(300);
    const QString file =
        QString::fromStdString((out / ("config_" + std::to_string(i + 1) + ".png")).string());
    if (!dialog->grab().save(file)) return 1;
  }
  dialog->close();
  return 0;
}
