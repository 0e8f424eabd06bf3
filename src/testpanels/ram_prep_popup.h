// The memory tab's free-memory pop-up: the memory-hungry applications grouped by program, the
// safe ones ticked, and closing the ticked ones. The list and the closing run on their own
// threads ("RamPrepLoad", "RamPrepClose") and hand their results back on the UI thread, where the
// main window's records, the event line and the chat message are written even when the pop-up
// has been closed meanwhile; only the pop-up's own widgets are skipped then. UI thread only.
#pragma once

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "engines/records/ram_consumers.h"
#include "window/kit/dialogs.h"

namespace orvo::testpanels {

// What the pop-up reads and writes outside itself. ram_prep_host_of fills it from the main window.
struct RamPrepHost {
  // The thread results are handed back while this object exists (the main window).
  QObject* owner = nullptr;
  window::Dialogs* dialogs = nullptr;  // null: the program's message boxes
  std::function<void(const engines::RamConsumerSnapshot&)> store_snapshot;
  std::function<void(const engines::RamCloseRecord&)> store_closed;
  std::function<void(const std::string&)> append_event;
  // Posts a list to the shop's chat (snapshot, note, completion with the status on the UI
  // thread). Empty until the window offers it: then nothing is sent and the pill keeps its state.
  std::function<void(const engines::RamConsumerSnapshot&, const std::string&,
                     std::function<void(const std::string&)>)>
      send_telegram;
  // The list (limit) and the closing (process ids), run on the pop-up's threads.
  std::function<engines::RamConsumerSnapshot(int)> read_snapshot;
  std::function<engines::RamCloseResult(const common::Json&)> terminate;
};

// The main window's records, event log, message boxes and the real process list and closing,
// found from any widget inside the main window; without one, only the process list and closing.
RamPrepHost ram_prep_host_of(QWidget* inside);

// "Fechar 3 app(s)?", the names (eight at most, then "…") and the warning.
std::string close_confirmation_text(const std::vector<std::string>& names);
// The result box: closed, failed and free counts, then the first five failure texts.
std::string close_result_text(const engines::RamCloseResult& result, double free_gb);

class RamPrepPopup : public QFrame {
 public:
  // A top-level window over parent's window; starts the list read at once.
  RamPrepPopup(QWidget* parent, RamPrepHost host, std::string accent);

  void set_pill(const std::string& status);
  // "Fechar selecionados".
  void close_selected();

  QLabel* free_line() const { return free_line_; }
  QLabel* pill() const { return pill_; }
  QPushButton* close_button() const { return close_button_; }
  QPushButton* done_button() const { return done_button_; }
  const std::optional<engines::RamConsumerSnapshot>& snapshot() const { return snapshot_; }
  struct Row {
    QFrame* card = nullptr;
    QCheckBox* tick = nullptr;
    QLabel* name = nullptr;
    QLabel* size = nullptr;
    engines::ConsumerGroup group;
  };
  const std::vector<Row>& rows() const { return rows_; }
  QLabel* empty_line() const { return empty_line_; }

 private:
  void build();
  void start_load();
  void show_snapshot(const engines::RamConsumerSnapshot& snapshot);
  void start_close(const common::Json& pids);
  window::Dialogs& dialogs();

  RamPrepHost host_;
  std::string accent_;
  std::optional<engines::RamConsumerSnapshot> snapshot_;
  std::vector<Row> rows_;
  QLabel* free_line_ = nullptr;
  QLabel* pill_ = nullptr;
  QWidget* list_ = nullptr;
  QVBoxLayout* list_box_ = nullptr;
  QLabel* empty_line_ = nullptr;
  QPushButton* close_button_ = nullptr;
  QPushButton* done_button_ = nullptr;
};

}  // namespace orvo::testpanels
