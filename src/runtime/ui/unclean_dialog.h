// The window shown at start when the crash journal found a test session that never closed: what
// the journal kept (test, start, last heartbeat, last log lines), with buttons to open the log
// file and its folder. Acknowledging the window, or closing it by its title bar, marks the
// journal clean. Not modal. UI thread only.
#pragma once

#include <QDialog>
#include <filesystem>
#include <functional>
#include <string>

#include "runtime/blackbox.h"

namespace orvo::runtime::ui {

// The text the dialog shows, line by line (placeholders for whatever the record lacks).
std::string unclean_dialog_body(const UncleanShutdownInfo& info);

// Opens a file or folder in its default program; false when the desktop refused.
using OpenPath = std::function<bool(const std::filesystem::path&)>;
bool shell_open(const std::filesystem::path& target);

class UncleanExitDialog : public QDialog {
 public:
  // journal: the journal to mark clean on acknowledgement; null means the process-wide one.
  UncleanExitDialog(QWidget* master, const UncleanShutdownInfo& info, Blackbox* journal = nullptr,
                    OpenPath open = shell_open);

  // Every way the window ends (its buttons, the title bar, the keyboard) acknowledges it.
  void done(int result) override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void acknowledge();
  void open_log();
  void open_folder();

  Blackbox* journal_;
  OpenPath open_;
  std::filesystem::path log_target_;
  std::filesystem::path folder_target_;
  bool acknowledged_ = false;
};

// Opens the dialog over master and returns at once; the window deletes itself when closed.
UncleanExitDialog* show_unclean_dialog(QWidget* master, const UncleanShutdownInfo& info);

}  // namespace orvo::runtime::ui
