// For the tests of this folder only: the one QApplication of the test process, on the offscreen
// platform unless the environment names another.
#pragma once

#include <QApplication>

namespace orvo::core::ui {

inline QApplication& test_app() {
  static int argc = 1;
  static char name[] = "orvo_core_ui_tests";
  static char* argv[] = {name, nullptr};
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static auto* app = new QApplication(argc, argv);  // lives until the process ends
  return *app;
}

}  // namespace orvo::core::ui
