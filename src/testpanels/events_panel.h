// The "EVENTOS" tab: on request it collects the last 45 days of the system's event logs on a
// thread of its own, lists the newest 300 relevant events with their Portuguese explanations,
// counts them in cards that filter the list, shows one event's detail, and saves each collection
// in a dated folder. It also counts the hardware-error events of the current run, which the main
// window hands in. It runs no test and keeps no live figures. UI thread only.
#pragma once

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "diskevents/event_scoop.h"
#include "testpanels/events_panel_logic.h"
#include "testpanels/panel_widgets.h"
#include "window/kit/base_panel.h"

namespace orvo::testpanels {

struct EventsSources {
  // Blocks for up to the collector's time-out; runs on the panel's thread.
  std::function<diskevents::CollectOutcome()> collect;
  // The folder the collections are saved under (their "RevadAriva" folder goes inside).
  std::filesystem::path save_base;
  // The collector on this machine, saving beside the program.
  static EventsSources system();
};

class EventsTestPanel : public window::BaseTestPanel {
 public:
  explicit EventsTestPanel(QWidget* parent, EventsSources sources = EventsSources::system());

  void set_filter(const std::string& key);
  void update_session_whea(const common::Json& events) override;
  void start_collect();

  bool collecting() const { return collecting_; }
  const std::vector<EventRow>& rows() const { return rows_; }
  const std::string& filter() const { return filter_; }
  window::StatCard* card(const std::string& caption) const;
  QPushButton* collect_button() const { return button_; }
  QLabel* status() const { return status_; }
  ThemedTable* table() const { return table_; }
  QPlainTextEdit* detail() const { return detail_; }
  // Selects the table line at position, as a click would.
  void select_line(int position);

 private:
  struct Outcome {
    std::optional<diskevents::EventCollection> collection;
    std::vector<EventRow> rows;
    std::string error;
  };
  void build_cards();
  void build_body();
  void on_collected(const Outcome& outcome);
  void refresh_whea_cards();
  void rebuild_table();
  void show_detail(int position);

  EventsSources sources_;
  std::vector<EventRow> rows_;
  std::string filter_ = "all";
  bool collecting_ = false;
  std::vector<common::Json> session_whea_;
  std::vector<window::StatCard*> cards_;
  std::map<std::string, window::StatCard*> filter_cards_;
  QPushButton* button_ = nullptr;
  QLabel* status_ = nullptr;
  ThemedTable* table_ = nullptr;
  QPlainTextEdit* detail_ = nullptr;
};

}  // namespace orvo::testpanels
