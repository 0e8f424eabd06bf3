// For widget tests: the one QApplication of the test process, on the offscreen platform unless
// the environment names another. Only test binaries that link the GUI toolkit include it.
#pragma once

#include <QApplication>

namespace orvo::testing {

inline QApplication& test_app() {
  static int argc = 1;
  static char name[] = "orvo_widget_tests";
  static char* argv[] = {name, nullptr};
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static auto* app = new QApplication(argc, argv);  // lives until the process ends
  return *app;
}

}  // namespace orvo::testing
