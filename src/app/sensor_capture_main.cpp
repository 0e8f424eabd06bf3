// The sensor capture tool: asks for administrator rights, then shows its one window until it is
// closed.
#include <QApplication>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sensors/sensor_bridge.h"
#include "sensors/sensor_probe_elevation.h"
#include "sensors/ui/probe_app.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::vector<std::string> args;
  const QStringList all = QCoreApplication::arguments();
  for (qsizetype i = 1; i < all.size(); ++i) args.push_back(all[i].toStdString());
  if (!orvo::sensors::sensor_probe::ensure_admin(args)) return 0;

  int rc = 0;
  bool capture_running = false;
  {
    orvo::sensors::ui::ProbeApp window;
    window.show();
    rc = app.exec();
    capture_running = window.busy();
  }
  if (capture_running) {
    // The worker still uses process-wide state that normal exit would tear down under it, so the
    // exit handlers are skipped; the sensor program the capture started is ended here instead.
    orvo::sensors::close_process_bridge();
    std::fflush(nullptr);
    std::_Exit(rc);
  }
  return rc;
}
