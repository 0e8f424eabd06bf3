// The "COMPLETO" tab: the staged full test's four stages as a row of chips with their status, a
// detail line and the overall progress, beside a compact live view of the whole machine (CPU, RAM
// and GPU load, the hottest temperature, the primary drive's health and temperature). It only
// shows what the Completo run hands it through set_stages. UI thread only.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "window/kit/base_panel.h"
#include "window/kit/charts.h"

namespace orvo::testpanels {

// A stage chip's look for a status text (any letter case); a text outside the six statuses looks
// pending.
struct StageLook {
  std::string background, name_colour, mark_colour, mark, outline;
};
StageLook stage_look(const std::string& status);

class CompleteTestPanel : public window::BaseTestPanel {
 public:
  explicit CompleteTestPanel(QWidget* parent);

  void set_stages(const std::vector<std::pair<std::string, std::string>>& statuses,
                  const std::optional<std::string>& active, const std::string& detail,
                  std::optional<double> progress) override;
  void clear_runtime() override;
  void update_live(const sensors::Snapshot& snapshot, const window::LiveExtra* extra) override;

  // The look a stage chip shows now.
  const StageLook& chip_look(const std::string& stage) const { return chips_.at(stage).look; }
  QFrame* chip(const std::string& stage) const { return chips_.at(stage).frame; }
  QLabel* detail_label() const { return detail_; }
  QProgressBar* progress_bar() const { return bar_; }
  window::StatCard* card(const std::string& caption) const;
  window::LiveChart* chart(const std::string& name) const { return charts_.at(name); }
  std::string meta_text() const;

 private:
  struct Chip {
    QFrame* frame = nullptr;
    QLabel* name = nullptr;
    QLabel* mark = nullptr;
    StageLook look;
  };
  void paint(Chip& chip, const std::string& stage, const StageLook& look);

  std::map<std::string, Chip> chips_;
  QLabel* detail_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QLabel* meta_ = nullptr;
  std::map<std::string, window::StatCard*> cards_;
  std::map<std::string, window::LiveChart*> charts_;
};

}  // namespace orvo::testpanels
