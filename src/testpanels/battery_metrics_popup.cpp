#include "testpanels/battery_metrics_popup.h"

#include <fmt/format.h>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>
#include <algorithm>

#include "runtime/ui/qt_text.h"
#include "runtime/ui/window_icon.h"
#include "window/kit/fonts.h"
#include "window/kit/palette.h"

namespace orvo::testpanels {

using runtime::ui::q;

namespace {

constexpr std::size_t kHistoryRows = 40;
constexpr int kColumns = 5;
constexpr std::string_view kWindowTitle = "METRICAS — Bateria";

std::string wh_or_dash(const std::optional<double>& wh) {
  return wh ? fmt::format("{:.1f} Wh", *wh) : "—";
}

template <typename Row, typename Cells>
std::vector<std::vector<std::string>> first_rows(const std::vector<Row>& rows, std::size_t limit,
                                                 Cells cells) {
  std::vector<std::vector<std::string>> out;
  for (std::size_t i = 0; i < rows.size() && i < limit; ++i) out.push_back(cells(rows[i]));
  return out;
}

std::string view_title(std::string_view view) {
  for (const auto& t : REPORT_VIEW_TITLES) {
    if (t.key == view) return std::string(t.title);
  }
  return std::string(view);
}

QString button_style(std::string_view ground, std::string_view text) {
  return QStringLiteral(
             "QPushButton { background: %1; color: %2; border: 1px solid %3; padding: 3px 10px; }")
      .arg(q(ground), q(text), q(window::BORDER));
}

}  // namespace

ReportView report_view(const inventory::WindowsBatteryReport& report, std::string_view view) {
  ReportView v;
  if (report.error) {
    v.columns = {{"Erro", 500}, {"", 10}, {"", 10}, {"", 10}, {"", 10}};
    v.rows = {{*report.error, "", "", "", ""}};
    return v;
  }
  if (view == "capacity") {
    v.columns = {{"Período", 140}, {"Cap. atual", 100}, {"Original", 100}, {"Saúde", 80}, {"", 10}};
    v.rows = first_rows(report.capacity_history, kHistoryRows, [](const auto& r) {
      return std::vector<std::string>{
          r.period, wh_or_dash(r.full_wh), wh_or_dash(r.design_wh),
          r.health_percent ? fmt::format("{:.0f}%", *r.health_percent) : "—", ""};
    });
  } else if (view == "usage") {
    v.columns = {{"Período", 120},
                 {"Bateria ativa", 110},
                 {"Standby bat.", 110},
                 {"Carregador", 110},
                 {"Standby AC", 110}};
    v.rows = first_rows(report.usage_history, kHistoryRows, [](const auto& r) {
      return std::vector<std::string>{r.period, r.battery_active, r.battery_standby,
                                      r.charger_active, r.charger_standby};
    });
  } else if (view == "autonomy") {
    v.columns = {{"Período", 120},
                 {"Ativa (atual)", 110},
                 {"Standby (atual)", 120},
                 {"Ativa (nova)", 110},
                 {"Standby (nova)", 120}};
    v.rows = first_rows(report.autonomy, kHistoryRows, [](const auto& r) {
      return std::vector<std::string>{r.period, r.active_now, r.standby_now, r.active_design,
                                      r.standby_design};
    });
  } else {
    v.columns = {{"Quando", 140}, {"Estado", 100}, {"Alimentação", 110}, {"Carga", 160}, {"", 10}};
    v.rows = first_rows(report.recent_usage, report.recent_usage.size(), [](const auto& r) {
      return std::vector<std::string>{r.when, r.state, r.source, r.capacity, ""};
    });
  }
  if (v.rows.empty()) v.rows = {{"Sem dados", "", "", "", ""}};
  return v;
}

BatteryMetricsPopup::BatteryMetricsPopup(QWidget* master, inventory::WindowsBatteryReport report,
                                         const std::string& view)
    : QFrame(master ? master->window() : nullptr, Qt::Window), report_(std::move(report)) {
  setAttribute(Qt::WA_DeleteOnClose);
  runtime::ui::apply_window_icon(this);
  setObjectName(QStringLiteral("batteryMetrics"));
  setStyleSheet(QStringLiteral("QFrame#batteryMetrics { background: %1; }").arg(q(window::BG)));
  resize(720, 420);
  setMinimumSize(560, 320);
  setWindowTitle(q(kWindowTitle));

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(12, 12, 12, 12);
  outer->setSpacing(10);

  auto* header = new QFrame(this);
  header->setObjectName(QStringLiteral("metricsHeader"));
  header->setStyleSheet(QStringLiteral("QFrame#metricsHeader { background: %1; border: 1px solid "
                                       "%2; } QLabel { background: %1; border: 0px; }")
                            .arg(q(window::SURFACE), q(window::BORDER)));
  auto* header_col = new QVBoxLayout(header);
  header_col->setContentsMargins(12, 10, 12, 10);
  header_col->setSpacing(8);
  auto* title_row = new QHBoxLayout();
  auto* title = new QLabel(QStringLiteral("METRICAS"), header);
  title->setFont(window::kit_font(window::Face::semibold, 13));
  title->setStyleSheet(QStringLiteral("color: %1;").arg(q(window::TEXT)));
  stamp_ = new QLabel(header);
  stamp_->setFont(window::kit_font(window::Face::ui, 8));
  stamp_->setStyleSheet(QStringLiteral("color: %1;").arg(q(window::FAINT)));
  title_row->addWidget(title);
  title_row->addStretch(1);
  title_row->addWidget(stamp_);
  header_col->addLayout(title_row);
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(6);
  for (const auto& t : REPORT_VIEW_TITLES) {
    auto* b = new QPushButton(q(t.title), header);
    b->setFont(window::kit_font(window::Face::semibold, 8));
    b->setCursor(Qt::PointingHandCursor);
    const std::string key(t.key);
    connect(b, &QPushButton::clicked, this, [this, key] { show_view(key, report_); });
    buttons_[key] = b;
    buttons->addWidget(b);
  }
  buttons->addStretch(1);
  header_col->addLayout(buttons);
  outer->addWidget(header);

  tree_ = new QTreeWidget(this);
  tree_->setObjectName(QStringLiteral("Orvo.Treeview"));
  tree_->setRootIsDecorated(false);
  tree_->setUniformRowHeights(true);
  tree_->setColumnCount(kColumns);
  tree_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  tree_->header()->setStretchLastSection(false);
  outer->addWidget(tree_, 1);

  auto* footer = new QHBoxLayout();
  footer->addStretch(1);
  close_ = new QPushButton(QStringLiteral("Fechar"), this);
  close_->setFont(window::kit_font(window::Face::semibold, 9));
  close_->setCursor(Qt::PointingHandCursor);
  close_->setStyleSheet(
      QStringLiteral(
          "QPushButton { background: %1; color: %2; border: 1px solid %3; padding: 4px 14px; }")
          .arg(q(window::SURFACE), q(window::TEXT), q(window::BORDER)));
  connect(close_, &QPushButton::clicked, this, &QWidget::close);
  footer->addWidget(close_);
  outer->addLayout(footer);

  show_view(view, report_);
}

QPushButton* BatteryMetricsPopup::view_button(const std::string& view) const {
  const auto it = buttons_.find(view);
  return it == buttons_.end() ? nullptr : it->second;
}

void BatteryMetricsPopup::set_columns(const std::vector<std::pair<std::string, int>>& columns) {
  QStringList headings;
  for (int i = 0; i < kColumns; ++i) {
    const bool given = i < static_cast<int>(columns.size());
    headings << (given ? q(columns[static_cast<std::size_t>(i)].first) : QString());
  }
  tree_->setHeaderLabels(headings);
  QHeaderView* h = tree_->header();
  for (int i = 0; i < kColumns; ++i) {
    const bool given = i < static_cast<int>(columns.size());
    h->setSectionResizeMode(i, i == 0 ? QHeaderView::Stretch : QHeaderView::Fixed);
    tree_->setColumnWidth(i, given ? columns[static_cast<std::size_t>(i)].second : 1);
    tree_->headerItem()->setTextAlignment(
        i, i == 0 ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
  }
}

void BatteryMetricsPopup::show_view(const std::string& view,
                                    const inventory::WindowsBatteryReport& report) {
  report_ = report;
  view_ = view;
  const std::string accent(window::accent_of("BATERIA"));
  for (const auto& [key, button] : buttons_) {
    button->setStyleSheet(key == view ? button_style(window::tint(accent, 0.14), accent)
                                      : button_style(window::SURFACE, window::TEXT));
  }
  tree_->clear();
  stamp_->setText(q(report_.scan_time.value_or("—")));
  setWindowTitle(q("METRICAS — " + view_title(view)));
  const ReportView v = report_view(report_, view);
  set_columns(v.columns);
  for (const auto& row : v.rows) {
    auto* item = new QTreeWidgetItem(tree_);
    for (int i = 0; i < kColumns && i < static_cast<int>(row.size()); ++i) {
      item->setText(i, q(row[static_cast<std::size_t>(i)]));
      item->setTextAlignment(i, i == 0 ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
    }
  }
}

}  // namespace orvo::testpanels
