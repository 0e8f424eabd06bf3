// "Log do teste": a non-modal viewer of the event log's newest lines, live while it is open, with
// a button that clears its view only (the kept lines, the report and the journal stay whole).
// UI thread only.
#pragma once

#include <QListWidget>
#include <QWidget>
#include <string>
#include <vector>

namespace orvo::window {

class LogWindow : public QWidget {
 public:
  static constexpr int VIEW_LIMIT = 400;
  static constexpr int VIEW_KEEP = 300;
  static constexpr std::size_t INITIAL_LINES = 200;

  // Shows the newest INITIAL_LINES of lines. Deletes itself when closed.
  explicit LogWindow(const std::vector<std::string>& lines, QWidget* parent = nullptr);

  // Adds a line at the end and scrolls to it; past VIEW_LIMIT lines the oldest go, down to
  // VIEW_KEEP.
  void add_line(const std::string& line);
  void clear_view();
  std::vector<std::string> lines() const;
  QListWidget* list() const { return list_; }

 private:
  QListWidget* list_ = nullptr;
};

}  // namespace orvo::window
