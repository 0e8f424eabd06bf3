/*
 * Lays out the pieces tab panels share and turns what they show into JSON. The layout helpers
 * append to one column in the order they are called, and the widgets they make belong to the panel
 * through Qt's parent links. Exported widgets are noted in a list of weak pointers while the panel
 * is built; export_ui_snapshot later walks that list and reads their current values, so nothing
 * has to be re-registered when a value changes. The registry at the end is separate: an ordered
 * list of constructors by panel key.
 */
#include "window/kit/base_panel.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <charconv>
#include <cstdint>

#include "runtime/ui/qt_text.h"
#include "window/kit/fonts.h"
#include "window/kit/palette.h"

namespace orvo::window {

using runtime::ui::q;

namespace {

QString label_style(std::string_view colour, std::string_view background) {
  return QStringLiteral("color: %1; background: %2;").arg(q(colour), q(background));
}

// Gives whole numbers as numbers and everything else unchanged as text: "8" becomes 8 and "-3"
// becomes -3, while "8,0", "+5" and an empty cell stay texts.
common::Json cell_value(const QString& text) {
  const std::string s = text.toStdString();
  // The empty check must come first because s[0] is read in the same expression. A lone "-" passes
  // this test, as nothing follows the sign, and is turned away on the next line.
  const bool digits =
      !s.empty() && s.find_first_not_of("0123456789", s[0] == '-' ? 1 : 0) == std::string::npos;
  if (digits && s != "-") {
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // Digits beyond the 64-bit range make from_chars report an error, so such a cell falls through
    // and keeps its digits as text.
    if (ec == std::errc() && end == s.data() + s.size()) return n;
  }
  return s;
}

}  // namespace

BaseTestPanel::BaseTestPanel(QWidget* parent, std::string key, std::string accent)
    : QFrame(parent), key_(std::move(key)), accent_(std::move(accent)) {
  setAutoFillBackground(true);
  setStyleSheet(QStringLiteral("BaseTestPanel { background: %1; }").arg(q(BG)));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
}

// The badge takes its glyph from the panel's key and its colour from the accent; the title is only
// the label. Call it before the other helpers for the row to stand on top.
void BaseTestPanel::title_row(const std::string& title) {
  auto* row = new QWidget(this);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 10);
  layout->setSpacing(10);
  layout->addWidget(new IconBadge(row, std::string(glyph_of(key_)), accent_, 30, std::string(BG)));
  auto* label = new QLabel(q(title), row);
  label->setFont(kit_font(Face::semibold, 15));
  label->setStyleSheet(label_style(TEXT, BG));
  layout->addWidget(label);
  layout->addStretch(1);
  column_->addWidget(row);
}

// The result has the shape of the input, so cards[1][0] is the first card of the second group. The
// pointers are not owned by the caller: the cards live as long as their row.
std::vector<std::vector<StatCard*>> BaseTestPanel::kpi_groups(const std::vector<KpiGroup>& groups) {
  auto* row = new QWidget(this);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 8);
  layout->setSpacing(10);
  std::vector<std::vector<StatCard*>> out;
  for (const auto& [title, kpis] : groups) {
    auto* group = new QWidget(row);
    auto* col = new QVBoxLayout(group);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(4);
    auto* caption = new QLabel(q(title).toUpper(), group);
    caption->setFont(kit_font(Face::semibold, 7));
    caption->setStyleSheet(label_style(MUTED, BG));
    col->addWidget(caption);
    auto* cards_row = new QHBoxLayout();
    cards_row->setSpacing(6);
    std::vector<StatCard*> cards;
    for (const auto& [cap, value, accent] : kpis) {
      auto* card = new StatCard(group, cap, value, accent);
      cards_row->addWidget(card, 1);
      // Registered under its caption, and the snapshot holds one value per caption, so captions
      // should differ across all groups of a panel.
      export_card(card);
      cards.push_back(card);
    }
    col->addLayout(cards_row);
    // Equal stretch gives groups the same weight however many cards they hold.
    layout->addWidget(group, 1);
    out.push_back(std::move(cards));
  }
  column_->addWidget(row);
  return out;
}

QLabel* BaseTestPanel::meta_line(const std::string& text) {
  // Not laid out: the line reaches the operator only through the workshop dump.
  auto* label = new QLabel(q(text), this);
  label->setFont(kit_font(Face::ui, 8));
  label->setStyleSheet(label_style(FAINT, BG));
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // A child without a layout would otherwise appear in the panel's top left corner once the panel
  // is shown.
  label->hide();
  meta_line_ = label;
  return label;
}

// The name is taken now, the value only at the snapshot. The kind must match the widget's real
// type, because the snapshot casts by kind without checking.
void BaseTestPanel::export_card(StatCard* card) {
  exports_.push_back({Export::Kind::card, card->caption(), card});
}
void BaseTestPanel::export_spec(const std::string& name, SpecGrid* grid) {
  exports_.push_back({Export::Kind::spec, name, grid});
}
void BaseTestPanel::export_tree(const std::string& name, QTreeWidget* tree) {
  exports_.push_back({Export::Kind::tree, name, tree});
}

// Returns the first table registered under the name. If that widget has been destroyed, its weak
// pointer is empty and the result is null.
QTreeWidget* BaseTestPanel::exported_tree(const std::string& name) const {
  for (const auto& e : exports_) {
    if (e.kind == Export::Kind::tree && e.name == name) {
      return qobject_cast<QTreeWidget*>(e.widget.data());
    }
  }
  return nullptr;
}

// Reads top-level rows only; child items are not visited. Cells are keyed by heading, so two
// columns with the same heading would share one entry per row.
common::Json tree_snapshot(const QTreeWidget& tree) {
  common::Json columns = common::Json::array();
  std::vector<std::string> headings;
  const QTreeWidgetItem* header = tree.headerItem();
  for (int c = 0; c < tree.columnCount(); ++c) {
    QString text = header ? header->text(c) : QString();
    // A column without a heading goes by its position, as the toolkit numbers it.
    if (text.isEmpty()) text = QStringLiteral("#%1").arg(c);
    headings.push_back(text.toStdString());
    columns.push_back(headings.back());
  }
  common::Json rows = common::Json::array();
  for (int r = 0; r < tree.topLevelItemCount(); ++r) {
    const QTreeWidgetItem* item = tree.topLevelItem(r);
    common::Json row = common::Json::object();
    for (int c = 0; c < item->columnCount(); ++c) {
      // A row may hold more cells than the table has columns: the fourth cell of a three-column
      // table goes under "c3". A shorter row simply lacks the later keys.
      const std::string name = c < static_cast<int>(headings.size())
                                   ? headings[static_cast<std::size_t>(c)]
                                   : "c" + std::to_string(c);
      row[name] = cell_value(item->text(c));
    }
    rows.push_back(std::move(row));
  }
  return {{"columns", std::move(columns)}, {"rows", std::move(rows)}};
}

// The three groups are created before anything is read, so they are present even when empty and
// their order is fixed.
common::Json BaseTestPanel::export_ui_snapshot() const {
  common::Json out = common::Json::object();
  out["panel"] = key_;
  out["kpis"] = common::Json::object();
  out["specs"] = common::Json::object();
  out["trees"] = common::Json::object();
  for (const auto& e : exports_) {
    if (!e.widget) continue;
    // Caught per entry, so one failing widget costs only its own entry. In an assignment the right
    // side is evaluated first, so a throw does not leave a null under that name.
    try {
      switch (e.kind) {
        case Export::Kind::card:
          out["kpis"][e.name] = static_cast<const StatCard*>(e.widget.data())->value();
          break;
        case Export::Kind::spec:
          out["specs"][e.name] = static_cast<const SpecGrid*>(e.widget.data())->snapshot();
          break;
        case Export::Kind::tree:
          out["trees"][e.name] = tree_snapshot(*static_cast<const QTreeWidget*>(e.widget.data()));
          break;
      }
    } catch (...) {
    }
  }
  if (meta_line_) out["meta"] = meta_line_->text().toStdString();
  // isVisible is also false when a parent is hidden, so a panel on a tab not shown exports no
  // hint.
  if (temp_hint_label_ && temp_hint_label_->isVisible()) {
    out["hint"] = temp_hint_label_->text().toStdString();
  }
  return out;
}

// A known key gets the new constructor but keeps its place, so replacing a panel does not move it
// in keys().
void PanelRegistry::add(std::string key, PanelConstructor make) {
  for (auto& [k, m] : entries_) {
    if (k == key) {
      m = std::move(make);
      return;
    }
  }
  entries_.emplace_back(std::move(key), std::move(make));
}

// The pointer leads into the vector and may dangle after the next add of a new key; use it at
// once.
const PanelConstructor* PanelRegistry::find(const std::string& key) const {
  for (const auto& [k, m] : entries_) {
    if (k == key) return &m;
  }
  return nullptr;
}

std::vector<std::string> PanelRegistry::keys() const {
  std::vector<std::string> out;
  for (const auto& [k, m] : entries_) out.push_back(k);
  return out;
}

}  // namespace orvo::window
