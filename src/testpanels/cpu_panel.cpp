/*
 * Builds the processor tab once, then repaints it as telemetry ticks arrive. The constructor reads
 * the processor record, creates the profile chips, cards, hidden banner and body, and keeps
 * pointers to the widgets that change later. update_live takes a telemetry snapshot, pulls a
 * sensor reading through the injected reader, and turns both into card, chart, spec row and meta
 * line contents by way of the text helpers. Profile changes take a separate path: a chip click
 * goes to the owner's callback, or straight to show_profile when there is none.
 */
#include "testpanels/cpu_panel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <cmath>
#include <vector>

#include "common/numbers.h"
#include "common/text.h"
#include "platform/elevation.h"
#include "runtime/ui/qt_text.h"
#include "testpanels/cpu_panel_text.h"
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

// Elevation does not change while the program runs.
bool process_is_admin() {
  // The static local runs the check on the first call and reuses the answer, so a tick that needs
  // a hint does not query the platform again.
  static const bool admin = platform::is_admin();
  return admin;
}

// A count not read says so rather than showing zero.
std::string count_text(int n) { return n > 0 ? std::to_string(n) : std::string(inventory::kNd); }

// Reads one flag from the "throttle" object. No extra data, no such object and no such key all
// count as false, so callers need no null check.
bool throttle_flag(const window::LiveExtra* extra, const char* key) {
  if (!extra) return false;
  const common::Json* t = common::get_object(extra->values, "throttle");
  return t && common::get_bool(*t, key).value_or(false);
}

// An unknown key gives an empty summary instead of failing.
std::string profile_summary(const std::string& key) {
  const ProfileChip* chip = find_chip(key, CPU_UI_PROFILES);
  return chip ? std::string(chip->summary) : std::string();
}

}  // namespace

SensorReader bridge_sensor_reader() {
  return []() -> std::optional<sensors::SensorSnapshot> { return sensors::get_sensor_snapshot(); };
}

CpuTestPanel::CpuTestPanel(QWidget* parent, window::SystemInventoryFacade& inventory,
                           window::SettingsVars* settings, SensorReader read_sensors,
                           std::function<void(const std::string&)> set_profile)
    : BaseTestPanel(parent, "CPU", std::string(window::accent_of("CPU"))),
      set_profile_(std::move(set_profile)),
      read_sensors_(std::move(read_sensors)) {
  const inventory::CpuInfo cpu = inventory.read_cpu();
  title_row("Processador");

  // The chips must exist before show_profile runs, because it reads the active key from them. With
  // a callback the click changes nothing here itself: the owner is expected to repaint through
  // refresh_profile.
  chips_ = new ProfileChipBar(this, CPU_UI_PROFILES, accent(), [this](const std::string& key) {
    if (set_profile_) {
      set_profile_(key);
    } else {
      show_profile(key);
    }
  });
  column()->addWidget(chips_);
  // Used when there are no settings or the stored key is empty. A stored key that matches no chip
  // also ends up here, since show_profile falls back to "stability" while nothing is active.
  std::string initial = "stability";
  if (settings && !settings->cpu_profile_var.get().empty())
    initial = settings->cpu_profile_var.get();
  show_profile(initial);

  // The result is indexed by group and then by card, in the order written here, so reordering an
  // entry means changing the indexes below. The thread count comes from the static record and is
  // not updated later, so its card is not kept.
  const auto cards = kpi_groups({
      {"Carga",
       {{"Utilização", "—", accent()},
        {"Clock", "—", std::string(BLUE)},
        {"Threads", count_text(cpu.logical), std::string(PURPLE)}}},
      {"Térmica",
       {{"Temperatura", "—", std::string(RED)}, {"Throttling", "NORMAL", std::string(GREEN)}}},
  });
  load_card_ = cards[0][0];
  clock_card_ = cards[0][1];
  temp_card_ = cards[1][0];
  throttle_card_ = cards[1][1];
  meta_ = meta_line(cpu_meta_text(cpu));

  // The wrapper carries the 10 pixel gap under the banner. Hiding the wrapper rather than the
  // frame takes that gap away too.
  hint_wrap_ = new QWidget(this);
  auto* wrap_box = new QVBoxLayout(hint_wrap_);
  wrap_box->setContentsMargins(0, 0, 0, 10);
  hint_frame_ = new QFrame(hint_wrap_);
  wrap_box->addWidget(hint_frame_);
  hint_frame_->setObjectName(QStringLiteral("tempHint"));
  hint_frame_->setStyleSheet(
      QStringLiteral("QFrame#tempHint { background: %1; border: 1px solid %2; }")
          .arg(q(window::tint(YELLOW)), q(YELLOW)));
  auto* hint_box = new QVBoxLayout(hint_frame_);
  hint_box->setContentsMargins(10, 5, 10, 5);
  hint_label_ = new QLabel(hint_frame_);
  hint_label_->setFont(window::kit_font(window::Face::ui, 8));
  hint_label_->setWordWrap(true);
  hint_label_->setMaximumWidth(980);
  hint_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  hint_label_->setStyleSheet(
      QStringLiteral("color: #92400E; background: %1; border: 0px;").arg(q(window::tint(YELLOW))));
  hint_box->addWidget(hint_label_);
  column()->addWidget(hint_wrap_);
  // Must agree with hint_shown_ starting as false: show_hint skips a request that matches the
  // flag, so a banner left visible here would survive show_hint(false).
  hint_wrap_->hide();
  set_temp_hint_label(hint_label_);

  build_body(cpu);
}

// Lays out a fixed-width specification card on the left and the charts on the right, which take
// the remaining width.
void CpuTestPanel::build_body(const inventory::CpuInfo& cpu) {
  auto* body = new QWidget(this);
  auto* row = new QHBoxLayout(body);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);

  auto* left = new QWidget(body);
  left->setFixedWidth(300);
  auto* left_col = new QVBoxLayout(left);
  left_col->setContentsMargins(0, 0, 0, 0);
  auto* card =
      window::accent_card(left, "ESPECIFICAÇÕES", accent(), std::string(window::glyph_of("CPU")));
  specs_ = new window::SpecGrid(card->body(), 200);
  auto* card_box = new QVBoxLayout(card->body());
  card_box->setContentsMargins(0, 0, 0, 0);
  card_box->addWidget(specs_);
  card_box->addStretch(1);
  specs_->add("name", "Modelo", cpu.name);
  specs_->add("mfg", "Fabricante", cpu.manufacturer);
  specs_->add("cores", "Núcleos / threads",
              count_text(cpu.cores) + " / " + count_text(cpu.logical));
  specs_->add("socket", "Soquete", cpu.socket);
  specs_->add("arch", "Arquitetura", cpu.architecture);
  specs_->add("maxclk", "Clock máximo", cpu_max_clock_text(cpu));
  specs_->add("cache", "Cache L2 / L3", cpu_cache_text(cpu));
  specs_->add("virt", "Virtualização", cpu.virtualization);
  // The keys "tsrc", "power" and "fan" are the ones update_live writes to, so both places must use
  // the same strings. The dash stands until the first tick.
  specs_->add("tsrc", "Fonte térmica", "—");
  specs_->add("power", "Potência", "—");
  specs_->add("fan", "Ventoinha", "—");
  export_spec("specs", specs_);
  left_col->addWidget(card, 1);
  row->addWidget(left);

  auto* charts = new QWidget(body);
  auto* grid = new QGridLayout(charts);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(8);
  const auto options = [](std::string unit, std::string_view colour, double maximum) {
    return compact_chart(std::move(unit), colour, maximum, 120);
  };
  load_chart_ = new window::LiveChart(charts, "UTILIZAÇÃO", options("%", accent(), 100));
  clock_chart_ = new window::LiveChart(charts, "CLOCK", options(" GHz", BLUE, 6));
  temp_chart_ = new window::LiveChart(charts, "TEMPERATURA", options("°C", RED, 100));
  grid->addWidget(load_chart_, 0, 0);
  grid->addWidget(clock_chart_, 0, 1);
  // Spans both columns, so temperature gets the full width below the load and clock charts.
  grid->addWidget(temp_chart_, 1, 0, 1, 2);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);
  // The charts keep their height; spare height goes below them, not between.
  grid->setRowStretch(2, 1);
  row->addWidget(charts, 1);
  column()->addWidget(body, 1);
}

// Starts from the current profile and replaces it only if the key has a chip. For example, "turbo"
// while "stability" is active leaves "stability" in place, yet a summary passed along is still
// shown.
void CpuTestPanel::show_profile(const std::string& key, const std::optional<std::string>& summary) {
  std::string active = chips_->active().empty() ? "stability" : chips_->active();
  if (find_chip(key, CPU_UI_PROFILES)) active = key;
  chips_->set_active(active, summary ? *summary : profile_summary(active));
}

// Empties the charts alone; cards, spec rows and the meta line keep their last texts until the
// next tick.
void CpuTestPanel::clear_runtime() {
  load_chart_->clear();
  clock_chart_->clear();
  temp_chart_->clear();
}

// The flag records what was asked for, not what is on screen: it stays true while the whole panel
// is hidden.
void CpuTestPanel::show_hint(bool on) {
  if (on == hint_shown_) return;
  hint_shown_ = on;
  hint_wrap_->setVisible(on);
}

void CpuTestPanel::update_live(const sensors::Snapshot& snap, const window::LiveExtra* extra) {
  const bool throttling = throttle_flag(extra, "active");
  // A frequency of zero or less means no reading. It becomes an empty value, which leaves a gap in
  // the chart and "N/D" on the card instead of a drop to 0 GHz; 3850 MHz becomes 3.85.
  const std::optional<double> ghz = snap.cpu_frequency_mhz > 0
                                        ? std::optional<double>(snap.cpu_frequency_mhz / 1000.0)
                                        : std::nullopt;
  load_chart_->push(snap.cpu_percent);
  // The marker goes with the sample of each throttling tick, so three such ticks in a row leave
  // three marks.
  clock_chart_->push(ghz, throttling ? std::optional<std::string>("THROTTLING") : std::nullopt);
  temp_chart_->push(snap.cpu_temperature_c);

  load_card_->set(whole(snap.cpu_percent) + "%");
  clock_card_->set(ghz ? common::format_fixed(*ghz, 2) + " GHz" : "N/D");

  std::optional<sensors::SensorSnapshot> reading;
  // A reader that throws must not stop the tick. The reading is then treated as absent, and the
  // hint and fan text below both accept that.
  try {
    if (read_sensors_) reading = read_sensors_();
  } catch (...) {
    reading.reset();
  }

  // The telemetry's temperature alone decides whether the banner shows; the bridge reading only
  // helps explain a missing one.
  if (snap.cpu_temperature_c) {
    temp_card_->set(whole(*snap.cpu_temperature_c) + "°C");
    specs_->set("tsrc", "ATIVA", std::string(GREEN));
    show_hint(false);
  } else {
    temp_card_->set("N/D");
    const TemperatureHint hint =
        missing_temperature_hint(snap.cpu_fan_rpm, reading, process_is_admin());
    specs_->set("tsrc", hint.state, std::string(YELLOW));
    // Set on every tick without a temperature, because show_hint does nothing when the banner is
    // already up and the reason may have changed.
    hint_label_->setText(q(hint.text));
    show_hint(true);
  }

  std::string throttle_text = "NORMAL";
  if (throttling) {
    // The probable cause is looked up only while throttling is active. The chosen text is reused
    // in the meta line, so card and line agree.
    throttle_text = throttle_flag(extra, "probable_prochot") ? "PROCHOT?" : "ATIVO";
    throttle_card_->set(throttle_text, std::string(RED));
  } else {
    throttle_card_->set(throttle_text, std::string(GREEN));
  }

  specs_->set("power", snap.cpu_package_power_w
                           ? common::format_fixed(*snap.cpu_package_power_w, 1) + " W"
                           : "N/D");
  specs_->set("fan", cpu_fan_text(snap.cpu_fan_rpm, reading));

  // Replaces the static processor text the constructor put in this line. Power and fan are left
  // out when absent, while the throttle part is always present, so the line is never empty.
  std::vector<std::string> pieces;
  if (snap.cpu_package_power_w)
    pieces.push_back("potência " + whole(*snap.cpu_package_power_w) + " W");
  if (snap.cpu_fan_rpm) pieces.push_back("fan " + whole(*snap.cpu_fan_rpm) + " RPM");
  pieces.push_back("throttle " + throttle_text);
  meta_->setText(q(common::join(pieces, " · ")));
}

}  // namespace orvo::testpanels
