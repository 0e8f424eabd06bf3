/*
 * Builds the widgets and texts that several panels share. The tables take their columns from
 * constant arrays, and ThemedTable keeps each column's alignment so that rows added later match
 * their headings. The chip bar only reports clicks: its colours change when the owner calls
 * set_active, which repaints every chip. Both health-text overloads go through the JSON one, so
 * records and raw JSON follow the same rules.
 */
#include "testpanels/panel_widgets.h"

#include <QBrush>
#include <QColor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMouseEvent>
#include <cmath>

#include "common/numbers.h"
#include "runtime/ui/qt_text.h"
#include "window/kit/fonts.h"
#include "window/kit/palette.h"

namespace orvo::testpanels {

using runtime::ui::q;

namespace {

// Used only to work out a table's minimum height, so it has to follow the style if the item height
// changes there.
constexpr int kRowHeight = 22;  // the themed style's item height

constexpr std::array<TableColumn, 6> kModuleColumns{{
    {"slot", "Slot", 74},
    {"maker", "Fabricante", 96},
    {"part", "Part Number", 130},
    {"size", "Cap.", 60, Align::centre},
    {"speed", "Freq.", 76, Align::centre},
    {"type", "Tipo", 60, Align::centre},
}};

constexpr std::array<TableColumn, 5> kMatsColumns{{
    {"part", "Subpart.", 78},
    {"read", "Read", 46, Align::centre},
    {"write", "Write", 46, Align::centre},
    {"unk", "Unk", 38, Align::centre},
    {"status", "Estado", 62, Align::centre},
}};

// A label that hands its left clicks to a command.
class ClickLabel : public QLabel {
 public:
  ClickLabel(const QString& text, QWidget* parent, std::function<void()> command)
      : QLabel(text, parent), command_(std::move(command)) {}

 protected:
  // A left click with a command stops here; other buttons, or a label without a command, get
  // QLabel's usual handling.
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && command_) {
      command_();
      return;
    }
    QLabel::mousePressEvent(event);
  }

 private:
  std::function<void()> command_;
};

// An active chip has accent text and outline on a tinted ground; an inactive one uses the neutral
// colours. The text and ground colours are also stored as properties, so they can be read without
// parsing the style sheet.
void paint_chip(QLabel* chip, bool active, const std::string& accent, double tint) {
  const std::string bg = active ? window::tint(accent, tint) : std::string(window::SURFACE);
  const std::string fg = active ? accent : std::string(window::TEXT);
  const std::string outline = active ? accent : std::string(window::BORDER);
  chip->setProperty("kitColour", q(fg));
  chip->setProperty("kitBackground", q(bg));
  chip->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border: 1px solid %3;"
                                     " padding: 5px 14px; }")
                          .arg(q(bg), q(fg), q(outline)));
}

Qt::Alignment qt_align(Align a) {
  return (a == Align::centre ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter;
}

}  // namespace

// The columns are read only during construction: headings, widths and alignments are copied, so
// the span need not outlive it.
ThemedTable::ThemedTable(QWidget* parent, std::span<const TableColumn> columns, int rows_high,
                         bool scroll_bar)
    : QTreeWidget(parent), rows_high_(rows_high) {
  setObjectName(QStringLiteral("Orvo.Treeview"));
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setColumnCount(static_cast<int>(columns.size()));
  setVerticalScrollBarPolicy(scroll_bar ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QStringList headings;
  for (const auto& c : columns) headings << q(c.heading);
  setHeaderLabels(headings);
  QHeaderView* h = header();
  // Qt stretches the last section by default, which would override that column's fixed width.
  h->setStretchLastSection(false);
  for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
    const TableColumn& c = columns[static_cast<std::size_t>(i)];
    aligns_.push_back(c.align);
    headerItem()->setTextAlignment(i, qt_align(c.align));
    h->setSectionResizeMode(i, c.stretch ? QHeaderView::Stretch : QHeaderView::Fixed);
    setColumnWidth(i, c.width);
  }
  // Header, rows and 4 px to spare: the four-row module table needs 4 * 22 + 4 = 92 px below its
  // header. This is a minimum, so a layout may still make the table taller.
  setMinimumHeight(h->sizeHint().height() + rows_high * kRowHeight + 4);
}

// The tree owns the new item. The returned pointer lets the caller colour the row, and it is valid
// until the rows are replaced.
QTreeWidgetItem* ThemedTable::add_row(const std::vector<std::string>& cells) {
  auto* item = new QTreeWidgetItem(this);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    item->setText(static_cast<int>(i), q(cells[i]));
    // Cells beyond the known columns have no stored alignment, so the index is checked first.
    if (i < aligns_.size()) item->setTextAlignment(static_cast<int>(i), qt_align(aligns_[i]));
  }
  return item;
}

void ThemedTable::set_rows(const std::vector<std::vector<std::string>>& rows) {
  // Deletes the old items, so pointers from earlier add_row calls must not be used afterwards.
  clear();
  for (const auto& r : rows) add_row(r);
}

ModuleTable::ModuleTable(QWidget* parent) : ThemedTable(parent, kModuleColumns, 4) {}

MatsGrid::MatsGrid(QWidget* parent) : ThemedTable(parent, kMatsColumns, 7) {}

// Colours the text of every column. An unknown tag gets the normal text colour, which also undoes
// an earlier tag's colour. The tag itself is kept as user data on column 0.
void MatsGrid::tag_row(QTreeWidgetItem* item, std::string_view tag) {
  std::string_view colour = window::TEXT;
  if (tag == "ok") colour = window::GREEN;
  if (tag == "fail") colour = window::RED;
  if (tag == "wait") colour = window::FAINT;
  for (int c = 0; c < columnCount(); ++c) item->setForeground(c, QBrush(QColor(q(colour))));
  item->setData(0, Qt::UserRole, q(tag));
}

ProfileChipBar::ProfileChipBar(QWidget* parent, std::span<const ProfileChip> chips,
                               std::string accent, std::function<void(const std::string&)> on_pick,
                               double active_tint)
    : QWidget(parent), accent_(std::move(accent)), active_tint_(active_tint) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 8);
  row->setSpacing(0);
  auto* caption = new QLabel(QStringLiteral("Perfil"), this);
  caption->setFont(window::kit_font(window::Face::ui, 8));
  caption->setStyleSheet(
      QStringLiteral("color: %1; background: %2;").arg(q(window::MUTED), q(window::BG)));
  row->addWidget(caption);
  row->addSpacing(8);
  bool first = true;
  for (const ProfileChip& c : chips) {
    if (!first) row->addSpacing(6);
    first = false;
    const std::string key(c.key);
    // The callback and the key are copied into the chip, since the constructor's arguments are
    // gone by the time of a click.
    auto* chip = new ClickLabel(q(c.label), this, [on_pick, key] {
      if (on_pick) on_pick(key);
    });
    chip->setFont(window::kit_font(window::Face::semibold, 9));
    chip->setCursor(Qt::PointingHandCursor);
    // No chip starts active; the owner must call set_active once to show the current setting.
    paint_chip(chip, false, accent_, active_tint_);
    chips_[key] = chip;
    row->addWidget(chip);
  }
  row->addSpacing(10);
  summary_ = new QLabel(this);
  summary_->setFont(window::kit_font(window::Face::ui, 8));
  summary_->setStyleSheet(
      QStringLiteral("color: %1; background: %2;").arg(q(window::MUTED), q(window::BG)));
  row->addWidget(summary_);
  row->addStretch(1);
}

// Does not call on_pick, so an owner can call this from its pick handler without a loop. A key
// without a chip leaves all chips inactive, though active() still returns it.
void ProfileChipBar::set_active(const std::string& key, const std::string& summary) {
  active_ = key;
  for (auto& [k, chip] : chips_) paint_chip(chip, k == key, accent_, active_tint_);
  summary_->setText(q(summary));
}

QLabel* ProfileChipBar::chip(const std::string& key) const {
  auto it = chips_.find(key);
  return it == chips_.end() ? nullptr : it->second;
}

// The remaining-health field wins over health_percent, and either number wins over the SMART
// verdict: 97.6 with a failed verdict gives "98%". A value that is not a number, such as the
// string "97", counts as absent.
std::string storage_health_text(const common::Json& drive) {
  std::optional<double> health =
      common::as_number(common::member_or_null(drive, "health_remaining_percent"));
  if (!health) health = common::as_number(common::member_or_null(drive, "health_percent"));
  if (health && std::isfinite(*health)) {
    // Ties go to the even number: 99.5 becomes 100, while 98.5 becomes 98.
    return std::to_string(common::round_half_even_int(*health)) + "%";
  }
  // Only an explicit false means failure; a missing verdict falls through to "N/D".
  if (common::get_bool(drive, "smart_passed") == false) return "FALHA";
  return "N/D";
}

std::string storage_health_text(const diskevents::StorageDevice& drive) {
  return storage_health_text(diskevents::to_json(drive));
}

// The colour is copied into the options, so the view passed in need not outlive the call.
window::LiveChartOptions compact_chart(std::string unit, std::string_view colour, double maximum,
                                       int height) {
  window::LiveChartOptions o;
  o.unit = std::move(unit);
  o.colour = std::string(colour);
  o.maximum = maximum;
  o.height = height;
  o.compact = true;
  o.background = std::string(window::BG);
  return o;
}

}  // namespace orvo::testpanels
