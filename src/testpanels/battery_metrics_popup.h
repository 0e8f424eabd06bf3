// The battery tab's pop-up over the Windows battery report: capacity week by week, time on
// battery and on the charger, estimated autonomy and recent power states, one view at a time in
// one table. It only shows the report it is handed; loading it is the panel's job. UI thread only,
// except report_view (pure).
#pragma once

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <array>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "inventory/windows_battery_report.h"

namespace orvo::testpanels {

struct ReportViewTitle {
  std::string_view key;
  std::string_view title;
};
inline constexpr std::array<ReportViewTitle, 4> REPORT_VIEW_TITLES{{
    {"capacity", "Capacidade"},
    {"usage", "Uso"},
    {"autonomy", "Autonomia"},
    {"recent", "Recente"},
}};

// A view of a report as the table shows it: up to five (heading, width) columns and the rows.
// The histories show their first 40 periods (the newest); an unknown view key shows the recent
// states; a report with an error shows it as the only row; no rows give one "Sem dados" row.
struct ReportView {
  std::vector<std::pair<std::string, int>> columns;
  std::vector<std::vector<std::string>> rows;
};
ReportView report_view(const inventory::WindowsBatteryReport& report, std::string_view view);

class BatteryMetricsPopup : public QFrame {
 public:
  // A window of its own over master's window, showing view of report.
  BatteryMetricsPopup(QWidget* master, inventory::WindowsBatteryReport report,
                      const std::string& view = "capacity");

  void show_view(const std::string& view, const inventory::WindowsBatteryReport& report);

  const std::string& view() const { return view_; }
  QTreeWidget* tree() const { return tree_; }
  QLabel* stamp() const { return stamp_; }
  QPushButton* view_button(const std::string& view) const;
  QPushButton* close_button() const { return close_; }

 private:
  void set_columns(const std::vector<std::pair<std::string, int>>& columns);

  inventory::WindowsBatteryReport report_;
  std::string view_;
  QLabel* stamp_ = nullptr;
  std::map<std::string, QPushButton*, std::less<>> buttons_;
  QTreeWidget* tree_ = nullptr;
  QPushButton* close_ = nullptr;
};

}  // namespace orvo::testpanels
