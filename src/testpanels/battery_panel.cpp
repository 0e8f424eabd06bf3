/*
 * Builds the battery tab and feeds it from three directions: a health read started by the
 * constructor, health records and live ticks passed in through the two overrides, and a Windows
 * report loaded on request. Both background jobs work on copies of their source function and
 * return a closure that touches the panel only if its QPointer still holds. A record from
 * apply_health outranks the first read, through health_applied_. The last good report stays in
 * win_report_ for reuse, and report_loading_ lets one load run at a time. Without a battery the
 * cards, grid and charts stay null, so both overrides return early.
 */
#include "testpanels/battery_panel.h"

#include <fmt/format.h>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/text.h"
#include "runtime/ui/qt_text.h"
#include "sensors/hardware.h"
#include "testpanels/battery_panel_text.h"
#include "testpanels/panel_threads.h"
#include "testpanels/panel_widgets.h"
#include "window/kit/fonts.h"
#include "window/kit/palette.h"

namespace orvo::testpanels {

using runtime::ui::q;
using window::BLUE;
using window::GREEN;
using window::PURPLE;
using window::RED;
using window::YELLOW;

namespace {

// Selects the accent colour and the glyph, and is the name the panel passes to its base.
constexpr std::string_view kKey = "BATERIA";
constexpr std::string_view kReportIdle = "Capacidade · Uso · Autonomia · Recente";
constexpr std::string_view kBannerText = "#92400E";

// The key is what health_->set() addresses; the caption is what the user reads and what the
// exported snapshot uses as the field name.
struct HealthRow {
  std::string_view key, caption;
};
// Array order is display order. The rows from "name" to "cycles" are filled by health records, the
// rest by live ticks, so a key renamed here must also change in fill_first_health, apply_health or
// update_live.
constexpr std::array<HealthRow, 15> kHealthRows{{
    {"name", "Identificação"},
    {"chem", "Tipo"},
    {"design", "Capacidade original"},
    {"full", "Capacidade atual"},
    {"health", "Saúde"},
    {"wear", "Desgaste"},
    {"cycles", "Ciclos"},
    {"state", "Estado"},
    {"plugged", "Alimentação"},
    {"remain_cap", "Capacidade restante"},
    {"adapter", "Carregador"},
    {"watts", "Potência do carregador"},
    {"adapter_src", "Origem da leitura"},
    {"adapter_warn", "Alerta"},
    {"remain", "Autonomia"},
}};

QString label_style(std::string_view colour, std::string_view ground) {
  return QStringLiteral("color: %1; background: %2;").arg(q(colour), q(ground));
}

}  // namespace

// Wraps the readers without calling them: nothing is queried until a panel job runs one of these
// functions.
BatterySources BatterySources::system() {
  return {[] { return inventory::read_health(); },
          [] { return inventory::generate_windows_report(); }};
}

BatteryTestPanel::BatteryTestPanel(QWidget* parent, bool has_battery, BatterySources sources)
    : BaseTestPanel(parent, std::string(kKey), std::string(window::accent_of(kKey))),
      has_battery_(has_battery),
      sources_(std::move(sources)) {
  title_row("Bateria");
  if (!has_battery_) {
    build_without_battery();
    return;
  }
  build_with_battery();
  // Comes last because the read ends in fill_first_health, which writes to the cards, rows and
  // meta line that build_with_battery creates.
  start_health_read();
}

// Creates no cards, grid, charts or meta line, so card() and chart() return null and meta_text()
// is empty on such a panel.
void BatteryTestPanel::build_without_battery() {
  auto* card =
      window::accent_card(this, "SEM BATERIA", accent(), std::string(window::glyph_of(kKey)));
  auto* text = new QLabel(
      QStringLiteral("Nenhuma bateria detectada (desktop ou Windows sem Win32_Battery).\n"
                     "Em notebook: rode como administrador e confira se a bateria aparece no "
                     "Windows. Energia da placa (CPU/GPU W, AC) fica na aba Motherboard — não "
                     "nesta."),
      card->body());
  text->setFont(window::kit_font(window::Face::ui, 9));
  text->setStyleSheet(label_style(window::MUTED, window::SURFACE));
  text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  text->setWordWrap(true);
  auto* box = new QVBoxLayout(card->body());
  box->setContentsMargins(0, 0, 0, 0);
  box->addWidget(text);
  column()->addWidget(card);
  column()->addStretch(1);
}

void BatteryTestPanel::build_with_battery() {
  // The captions are also the lookup names for card(). The dash stays on a card until a first
  // value arrives.
  const auto groups = kpi_groups({
      {"Ao vivo", {{"Carga", "—", accent()}, {"Taxa", "—", std::string(BLUE)}}},
      {"Vida útil",
       {{"Saúde", "—", std::string(GREEN)},
        {"Desgaste", "—", std::string(RED)},
        {"Ciclos", "—", std::string(PURPLE)}}},
  });
  // Indices follow the literal above, group first and then position: groups[1][2] is "Ciclos".
  // Reordering the groups without these lines would send values to the wrong cards.
  stat_charge_ = groups[0][0];
  stat_rate_ = groups[0][1];
  stat_health_ = groups[1][0];
  stat_wear_ = groups[1][1];
  stat_cycles_ = groups[1][2];
  meta_ = meta_line("Bateria · lendo saúde…");

  auto* body = new QWidget(this);
  auto* row = new QHBoxLayout(body);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  row->addWidget(build_left(body));
  row->addWidget(build_right(body), 1);
  column()->addWidget(body, 1);
}

// Builds the fixed-width column: the charger banner on top, hidden until a warning comes, and the
// grid of health rows below it.
QWidget* BatteryTestPanel::build_left(QWidget* parent) {
  auto* left = new QWidget(parent);
  left->setFixedWidth(300);
  auto* col = new QVBoxLayout(left);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(10);

  adapter_banner_ = new QFrame(left);
  adapter_banner_->setObjectName(QStringLiteral("adapterBanner"));
  // The object name limits the rule to this frame. QLabel derives from QFrame, so a plain QFrame
  // selector would draw the border around the label inside as well.
  adapter_banner_->setStyleSheet(
      QStringLiteral("QFrame#adapterBanner { background: %1; border: 1px solid %2; }")
          .arg(q(window::tint(YELLOW, 0.12)), q(YELLOW)));
  adapter_banner_label_ = new QLabel(adapter_banner_);
  adapter_banner_label_->setFont(window::kit_font(window::Face::ui, 8));
  adapter_banner_label_->setStyleSheet(
      QStringLiteral("color: %1; background: transparent; border: 0px;").arg(q(kBannerText)));
  adapter_banner_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  adapter_banner_label_->setWordWrap(true);
  // 270 pixels plus the 10-pixel margins on both sides make 290, which fits the 300-pixel column.
  adapter_banner_label_->setMaximumWidth(270);
  auto* banner_box = new QVBoxLayout(adapter_banner_);
  banner_box->setContentsMargins(10, 8, 10, 8);
  banner_box->addWidget(adapter_banner_label_);
  // Must agree with adapter_banner_shown_, which starts false; set_banner trusts that flag rather
  // than asking the widget.
  adapter_banner_->hide();
  col->addWidget(adapter_banner_);

  auto* card =
      window::accent_card(left, "SAÚDE E ENERGIA", accent(), std::string(window::glyph_of(kKey)));
  health_ = new window::SpecGrid(card->body(), 190);
  auto* box = new QVBoxLayout(card->body());
  box->setContentsMargins(0, 0, 0, 0);
  box->addWidget(health_);
  for (const auto& r : kHealthRows) health_->add(std::string(r.key), std::string(r.caption), "—");
  // Registers the grid for the exported snapshot, where it appears under specs.health.
  export_spec("health", health_);
  col->addWidget(card);
  col->addStretch(1);
  return left;
}

// Builds the stretching column: the report buttons, the status line that on_windows_report writes
// to, and the three charts.
QWidget* BatteryTestPanel::build_right(QWidget* parent) {
  auto* right = new QWidget(parent);
  auto* col = new QVBoxLayout(right);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(6);

  auto* caption = new QLabel(QStringLiteral("METRICAS"), right);
  caption->setFont(window::kit_font(window::Face::semibold, 7));
  caption->setStyleSheet(label_style(window::MUTED, window::BG));
  col->addWidget(caption);

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(6);
  const QString style =
      QStringLiteral(
          "QPushButton { background: %1; color: %2; border: 1px solid %3; padding: 3px 8px; }"
          " QPushButton:pressed { background: %4; }")
          .arg(q(window::SURFACE), q(window::TEXT), q(window::BORDER),
               q(window::tint(accent(), 0.12)));
  // Captures locals by reference, which holds because it is called only within this function. The
  // panel is the context object of the connection, so Qt drops the connection when the panel is
  // destroyed.
  const auto add_button = [&](const char* text, std::function<void()> action) {
    auto* b = new QPushButton(QString::fromUtf8(text), right);
    b->setFont(window::kit_font(window::Face::semibold, 8));
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(style);
    connect(b, &QPushButton::clicked, this, std::move(action));
    buttons->addWidget(b);
  };
  for (const auto& t : REPORT_VIEW_TITLES) {
    // The closure outlives this loop, so it keeps a string of its own for the view key.
    const std::string view(t.key);
    add_button(std::string(t.title).c_str(), [this, view] { show_report_view(view); });
  }
  add_button("Atualizar", [this] { refresh_windows_report(); });
  buttons->addStretch(1);
  col->addLayout(buttons);

  report_status_ = new QLabel(q(kReportIdle), right);
  report_status_->setFont(window::kit_font(window::Face::ui, 8));
  report_status_->setStyleSheet(label_style(window::FAINT, window::BG));
  report_status_->setWordWrap(true);
  col->addWidget(report_status_);

  auto* charts = new QWidget(right);
  auto* grid = new QGridLayout(charts);
  grid->setContentsMargins(0, 4, 0, 0);
  grid->setSpacing(10);
  chart_pct_ = new window::LiveChart(charts, "CARGA", compact_chart("%", accent(), 100, 120));
  chart_volt_ = new window::LiveChart(charts, "TENSÃO", compact_chart(" V", BLUE, 20, 120));
  chart_rate_ = new window::LiveChart(charts, "TAXA", compact_chart(" W", GREEN, 120, 120));
  grid->addWidget(chart_pct_, 0, 0);
  grid->addWidget(chart_volt_, 0, 1);
  // The rate chart spans both columns of the second row, under the charge and voltage charts.
  grid->addWidget(chart_rate_, 1, 0, 1, 2);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);
  // The charts keep their height; spare room stays below them rather than between the rows.
  col->addWidget(charts);
  col->addStretch(1);
  return right;
}

// Copies the reader out of sources_ so that the job does not reach into the panel while it runs.
// The QPointer is merely carried along by the job and is tested in the returned closure, since the
// user may close the tab before a slow read ends.
void BatteryTestPanel::start_health_read() {
  QPointer<BatteryTestPanel> self(this);
  auto read = sources_.read_health;
  run_panel_job("BatteryHealth", this, [self, read]() -> std::function<void()> {
    // With no reader there is nothing to apply: health_loaded_ stays false and the dashes remain.
    if (!read) return {};
    inventory::BatteryHealth health;
    try {
      health = read();
    } catch (...) {  // the readers do not throw; an empty record reads "N/D" everywhere
    }
    return [self, health] {
      if (self) self->fill_first_health(health);
    };
  });
}

// Marks the read as done even when its figures are passed over. If apply_health already wrote 100%
// and this read brings 76%, the rows and cards keep 100% and just the meta line is rewritten.
void BatteryTestPanel::fill_first_health(const inventory::BatteryHealth& health) {
  health_loaded_ = true;
  const HealthTexts t = health_texts(health);
  // The window's own read may have landed first; that one is as new and is kept.
  if (!health_applied_) {
    stat_health_->set(t.health_card);
    stat_wear_->set(t.wear_card);
    stat_cycles_->set(t.cycles_card);
    health_->set("name", t.name);
    health_->set("chem", t.chemistry);
    health_->set("design", t.design);
    health_->set("full", t.full);
    health_->set("health", t.health_row);
    health_->set("wear", t.wear_row);
    health_->set("cycles", t.cycles_row);
  }
  // Health and cycles are read back from the cards, so the line agrees with what they show even if
  // the block above was skipped.
  meta_->setText(q(battery_meta_text(health, stat_health_->value(), stat_cycles_->value())));
}

// Merges a record into the panel: a field it lacks leaves the text on screen alone, except for the
// cycle count. Setting health_applied_ keeps a first read that lands later from overwriting these
// values.
void BatteryTestPanel::apply_health(const inventory::BatteryHealth& health) {
  if (!has_battery_) return;
  health_applied_ = true;
  const HealthTexts t = health_texts(health);
  if (health.name && !health.name->empty()) health_->set("name", t.name);
  if (health.chemistry && !health.chemistry->empty()) health_->set("chem", t.chemistry);
  // A capacity of zero counts as unknown here, as does an empty name or chemistry above.
  if (health.design_capacity_mwh && *health.design_capacity_mwh != 0)
    health_->set("design", t.design);
  if (health.full_charge_capacity_mwh && *health.full_charge_capacity_mwh != 0)
    health_->set("full", t.full);
  // Zero is a real reading for health and wear, so only absence is tested: a wear of 0 is written
  // as "0%".
  if (health.health_percent) {
    health_->set("health", t.health_row);
    stat_health_->set(t.health_card);
  }
  if (health.wear_percent) {
    health_->set("wear", t.wear_row);
    stat_wear_->set(t.wear_card);
  }
  // Written without a test, so a record with no count replaces an earlier "412" with the
  // not-reported text.
  health_->set("cycles", t.cycles_row);
  stat_cycles_->set(t.cycles_card);
}

// Applies one tick. The live record is preferred, the snapshot fills in charge and supply, and
// most fields that neither provides keep their last text; the autonomy row is the exception.
void BatteryTestPanel::update_live(const sensors::Snapshot& snapshot,
                                   const window::LiveExtra* extra) {
  if (!has_battery_) return;
  const common::Json* live_json =
      extra ? common::get_object(extra->values, "battery_live") : nullptr;
  const common::Json* adapter_json =
      extra ? common::get_object(extra->values, "adapter_status") : nullptr;
  const std::optional<inventory::BatteryLive> live =
      live_json ? std::optional(battery_live_from_json(*live_json)) : std::nullopt;

  // The fallback works field by field: a live record with a voltage but no percent still takes its
  // percent from the snapshot.
  const std::optional<double> percent =
      live && live->percent ? live->percent : snapshot.battery_percent;
  const std::optional<bool> plugged = live && live->plugged ? live->plugged : snapshot.on_ac_power;
  // An empty record stands in when there is no live one, so the code below can test single fields
  // without testing live again.
  const inventory::BatteryLive values = live.value_or(inventory::BatteryLive{});

  // The charts advance on live records alone. With just a snapshot at 97% the card shows the
  // charge while the charts stay as they are.
  if (live) {
    chart_pct_->push(percent);
    chart_volt_->push(values.voltage_v);
    chart_rate_->push(values.rate_w);
  }
  // Charging and plugged count as false when unknown, so the state row can be written from the
  // percentage alone.
  if (percent) {
    stat_charge_->set(fmt::format("{:.0f}%", *percent));
    health_->set("state", charge_state_text(*percent, values.charging.value_or(false),
                                            plugged.value_or(false)));
  }
  if (values.rate_w) stat_rate_->set(rate_text(*values.rate_w));
  if (plugged) {
    health_->set("plugged", *plugged ? "CARREGADOR" : "BATERIA",
                 std::string(*plugged ? GREEN : YELLOW));
  }
  if (values.remaining_mwh) health_->set("remain_cap", wh_text(*values.remaining_mwh));

  // Without an adapter record the four charger rows and the banner stay as the last tick left
  // them.
  if (adapter_json) {
    inventory::AdapterStatus status;
    from_json(*adapter_json, status);
    const AdapterRows rows = adapter_rows(status);
    const std::string colour(rows.warned ? YELLOW : GREEN);
    health_->set("adapter", rows.identity, colour);
    health_->set("watts", rows.watts);
    health_->set("adapter_src", rows.source);
    health_->set("adapter_warn", rows.warning, colour);
    set_banner(rows.warned ? std::optional(rows.warning) : std::nullopt);
  }

  // Rewritten on each tick, even with nothing known, so that an old estimate does not linger after
  // its inputs are gone.
  health_->set("remain",
               autonomy_text(values.seconds_left, plugged, values.rate_w, values.remaining_mwh));

  // Replaces the health summary left by fill_first_health. Charge and rate are read back from the
  // cards, so a tick without them repeats the last known text, while an unknown supply is left
  // out.
  std::vector<std::string> parts;
  if (plugged) parts.push_back(std::string("alimentação ") + (*plugged ? "CARREGADOR" : "BATERIA"));
  parts.push_back("carga " + stat_charge_->value());
  parts.push_back("taxa " + stat_rate_->value());
  meta_->setText(q(common::join(parts, " · ")));
}

// Acts only when the banner has to appear or disappear. A different warning during an ongoing one
// reaches the "adapter_warn" row but not the banner text.
void BatteryTestPanel::set_banner(const std::optional<std::string>& warning) {
  if (warning && !adapter_banner_shown_) {
    adapter_banner_label_->setText(q("⚠ " + *warning));
    adapter_banner_->show();
    adapter_banner_shown_ = true;
  } else if (!warning && adapter_banner_shown_) {
    adapter_banner_->hide();
    adapter_banner_shown_ = false;
  }
}

// The callback may hold a plain this: it runs either at once, inside this call, or from
// on_windows_report, which is reached only while the panel exists.
void BatteryTestPanel::show_report_view(const std::string& view) {
  ensure_windows_report(
      [this, view](const inventory::WindowsBatteryReport& r) { open_metrics_popup(view, r); });
}

// Dropping the kept report is what forces a load, since ensure_windows_report would otherwise hand
// it straight back. The result opens on "capacity", whichever view was showing.
void BatteryTestPanel::refresh_windows_report() {
  win_report_.reset();
  ensure_windows_report(
      [this](const inventory::WindowsBatteryReport& r) { open_metrics_popup("capacity", r); });
}

// Gets a usable report to the callback: immediately from win_report_, or after a background load.
// The callback is not called when the load fails.
void BatteryTestPanel::ensure_windows_report(
    std::function<void(const inventory::WindowsBatteryReport&)> then) {
  // A stored report with an error does not count as loaded, so the next request tries again.
  if (win_report_ && !win_report_->error) {
    then(*win_report_);
    return;
  }
  // A request made during a load is dropped along with its callback. If "usage" started the load
  // and "recent" is clicked meanwhile, "usage" opens.
  if (report_loading_) return;
  report_loading_ = true;
  report_status_->setText(QStringLiteral("Carregando metricas…"));
  QPointer<BatteryTestPanel> self(this);
  auto load = sources_.windows_report;
  run_panel_job("BatteryReport", this, [self, load, then]() -> std::function<void()> {
    inventory::WindowsBatteryReport report;
    try {
      if (load)
        report = load();
      else
        report.error = "Relatório indisponível.";
    } catch (const std::exception& e) {
      // Turning the exception into an error report means on_windows_report still runs and clears
      // report_loading_; otherwise further requests would be dropped for good.
      report.error = e.what();
    }
    return [self, report, then] {
      if (self) self->on_windows_report(report, then);
    };
  });
}

// Ends a load: clears the busy flag and stores the report, failed or not, before deciding whether
// to open the pop-up.
void BatteryTestPanel::on_windows_report(
    const inventory::WindowsBatteryReport& report,
    const std::function<void(const inventory::WindowsBatteryReport&)>& then) {
  report_loading_ = false;
  win_report_ = report;
  // The message goes to the status line and the callback is skipped, so a pop-up that is already
  // open keeps its content.
  if (report.error) {
    report_status_->setText(q(*report.error));
    return;
  }
  report_status_->setText(q("Metricas atualizadas · " + report.scan_time.value_or("agora")));
  then(report);
}

// Reuses the visible pop-up or makes a new one. metrics_popup_ is a QPointer, so it turns null by
// itself once the window has been destroyed.
void BatteryTestPanel::open_metrics_popup(const std::string& view,
                                          const inventory::WindowsBatteryReport& report) {
  if (metrics_popup_ && metrics_popup_->isVisible()) {
    metrics_popup_->show_view(view, report);
    metrics_popup_->raise();
    metrics_popup_->activateWindow();
    return;
  }
  metrics_popup_ = new BatteryMetricsPopup(this, report, view);
  metrics_popup_->show();
}

// Skips null pointers, so it can be called on a panel without a battery, and returns null for an
// unknown caption.
window::StatCard* BatteryTestPanel::card(const std::string& caption) const {
  for (auto* c : {stat_charge_, stat_rate_, stat_health_, stat_wear_, stat_cycles_}) {
    if (c && c->caption() == caption) return c;
  }
  return nullptr;
}

// 0 is charge, 1 voltage and 2 rate; an index outside that range gives null.
window::LiveChart* BatteryTestPanel::chart(int index) const {
  const std::array<window::LiveChart*, 3> charts{chart_pct_, chart_volt_, chart_rate_};
  return index >= 0 && index < 3 ? charts[static_cast<std::size_t>(index)] : nullptr;
}

std::string BatteryTestPanel::meta_text() const {
  return meta_ ? meta_->text().toStdString() : std::string();
}

}  // namespace orvo::testpanels
