// The small pieces several panels share: the themed table with fixed columns, the memory-module
// table, the VRAM partition table with its row colours, and a drive's health text. UI thread
// only, except storage_health_text (pure).
#pragma once

#include <QLabel>
#include <QTreeWidget>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "diskevents/records/storage_device.h"
#include "testpanels/panel_tables.h"
#include "window/kit/charts.h"

namespace orvo::testpanels {

enum class Align { left, centre };

struct TableColumn {
  std::string_view id;
  std::string_view heading;
  int width;
  Align align = Align::left;
  bool stretch = false;  // takes its share of spare width; other columns keep theirs
};

// A headings-only table that is rows_high rows tall, of the themed style the panel host installs.
class ThemedTable : public QTreeWidget {
 public:
  ThemedTable(QWidget* parent, std::span<const TableColumn> columns, int rows_high,
              bool scroll_bar = false);
  // Replaces every row; each row holds one text per column.
  void set_rows(const std::vector<std::vector<std::string>>& rows);
  QTreeWidgetItem* add_row(const std::vector<std::string>& cells);
  int rows_high() const { return rows_high_; }

 private:
  std::vector<Align> aligns_;
  int rows_high_;
};

class ModuleTable : public ThemedTable {
 public:
  explicit ModuleTable(QWidget* parent);
};

// Rows tagged ok (green text), fail (red) or wait (faint).
class MatsGrid : public ThemedTable {
 public:
  explicit MatsGrid(QWidget* parent);
  void tag_row(QTreeWidgetItem* item, std::string_view tag);
};

// "Perfil", one chip per profile and the summary text. A click on a chip hands its key to
// on_pick; the bar repaints only through set_active, so the owner of the setting decides. The
// active chip's ground is the accent tinted at active_tint.
class ProfileChipBar : public QWidget {
 public:
  ProfileChipBar(QWidget* parent, std::span<const ProfileChip> chips, std::string accent,
                 std::function<void(const std::string&)> on_pick, double active_tint = 0.16);
  void set_active(const std::string& key, const std::string& summary);
  const std::string& active() const { return active_; }
  QLabel* chip(const std::string& key) const;
  QLabel* summary() const { return summary_; }

 private:
  std::string accent_, active_;
  double active_tint_;
  std::map<std::string, QLabel*> chips_;
  QLabel* summary_ = nullptr;
};

// "98%" from the remaining health (rounded), else "FALHA" for a failed SMART verdict, else "N/D".
// A panel's live chart: compact, on the window's background, height px high.
window::LiveChartOptions compact_chart(std::string unit, std::string_view colour, double maximum,
                                       int height);

std::string storage_health_text(const common::Json& drive);
std::string storage_health_text(const diskevents::StorageDevice& drive);

}  // namespace orvo::testpanels
