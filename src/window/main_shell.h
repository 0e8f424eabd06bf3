// The main window's frame: the title with the version, the program icon, the palette's
// background, the size the layouts are drawn for, and the event log the start-up writes to. The
// close request runs the close path given by the program (ending runs, purging scratch, marking
// the crash journal clean) before the window goes. The header, the tabs and the panels are built
// into it by the window that grows from it. UI thread only.
#pragma once

#include <QMainWindow>
#include <functional>
#include <string>
#include <vector>

#include "runtime/ui/line_view.h"

namespace orvo::window {

class MainShell : public QMainWindow {
 public:
  // on_close runs once, on the first close request, before the window closes; journal receives
  // every event-log text (the crash journal in the program).
  explicit MainShell(std::function<void()> on_close = {},
                     std::function<void(const std::string&)> journal = {});

  // Adds "HH:MM:SS  text" to the event log and hands the text to the journal.
  void append_event(const std::string& text);
  std::vector<std::string> event_lines() const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  std::function<void()> on_close_;
  std::function<void(const std::string&)> journal_;
  bool closing_ = false;
  runtime::ui::LineView* log_ = nullptr;
};

}  // namespace orvo::window
