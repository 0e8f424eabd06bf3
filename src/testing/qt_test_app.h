// For widget tests: the one QApplication of the test process, on the offscreen platform unless
// the environment names another. Only test binaries that link the GUI toolkit include it.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <functional>

namespace orvo::testing {

inline QApplication& test_app() {
  static int argc = 1;
  static char name[] = "orvo_widget_tests";
  static char* argv[] = {name, nullptr};
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static auto* app = new QApplication(argc, argv);  // lives until the process ends
  return *app;
}

// Runs the event loop until done() holds or ms milliseconds have passed; whether done() holds.
inline bool spin_until(const std::function<bool()>& done, int ms = 60000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

}  // namespace orvo::testing
