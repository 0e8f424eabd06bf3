/*
 * Builds the Completo tab once in the constructor and afterwards only changes texts, colours and
 * values in the widgets it made. Two independent paths feed it: set_stages repaints the stage
 * chips, detail line and bar, while update_live fills the load cards, the charts and the drive
 * line from a sensor snapshot. Both find their widgets in maps filled by the constructor, so the
 * names used there and in update_live must match exactly. clear_runtime returns both halves to
 * their waiting state.
 */
#include "testpanels/completo_panel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "common/numbers.h"
#include "common/text.h"
#include "diskevents/storage.h"
#include "runtime/ui/qt_text.h"
#include "sensors/hardware.h"
#include "testpanels/panel_widgets.h"
#include "verdict/completo_stages.h"
#include "window/kit/fonts.h"
#include "window/kit/palette.h"

namespace orvo::testpanels {

using runtime::ui::q;
using window::Face;
using window::kit_font;

namespace {

constexpr std::string_view kWaiting = "Aguardando início";
constexpr std::string_view kMetaIdle = "Etapas sequenciais · SSD no final do Completo";
constexpr int kChartHeight = 110;
constexpr int kDetailWrap = 640;
constexpr int kBarLength = 420;
constexpr std::size_t kModelChars = 28;

// Rounds to the nearest whole number, halves away from zero: 97.6 gives "98" and 78.5 gives "79".
std::string whole(double v) { return std::to_string(static_cast<long long>(std::lround(v))); }

std::string percent_or_nd(std::optional<double> v) { return v ? whole(*v) + "%" : "N/D"; }

void colour_label(QLabel* label, std::string_view colour) {
  label->setStyleSheet(
      QStringLiteral("color: %1; background: transparent; border: 0px;").arg(q(colour)));
}

// "98%" from the remaining health, else the SMART verdict, else "—".
std::string endurance_text(const common::Json& drive) {
  // The second key is tried only when the first holds no number.
  std::optional<double> health =
      common::as_number(common::member_or_null(drive, "health_remaining_percent"));
  if (!health) health = common::as_number(common::member_or_null(drive, "health_percent"));
  // The finite check comes before the rounding because lround has no defined result for NaN or
  // infinity. Such a value falls through to the SMART verdict.
  if (health && std::isfinite(*health)) return whole(*health) + "%";
  const auto passed = common::get_bool(drive, "smart_passed");
  // An absent verdict equals neither true nor false, so it passes both tests and ends at the dash.
  if (passed == true) return "OK";
  if (passed == false) return "FALHA";
  return "—";
}

}  // namespace

StageLook stage_look(const std::string& status) {
  using namespace window;
  // Lower-casing here lets callers pass "PASS" or "pass". The STAGE_ constants have to be lower
  // case for the comparisons to match.
  const std::string s = common::to_lower(status);
  const std::string border(BORDER);
  if (s == verdict::STAGE_RUNNING) {
    // The values follow the field order of StageLook: background, name colour, mark colour, mark,
    // outline. Running is the one status with a coloured outline; the rest use the common border.
    return {tint(BLUE, 0.15), std::string(BLUE), std::string(BLUE), "●", std::string(BLUE)};
  }
  if (s == verdict::STAGE_PASS) {
    return {tint(GREEN, 0.12), std::string(GREEN), std::string(GREEN), "✓", border};
  }
  if (s == verdict::STAGE_FAIL) {
    return {tint(RED, 0.12), std::string(RED), std::string(RED), "✕", border};
  }
  if (s == verdict::STAGE_INCOMPLETE) {
    return {tint(YELLOW, 0.14), std::string(YELLOW), std::string(YELLOW), "!", border};
  }
  if (s == verdict::STAGE_SKIP) {
    return {std::string(SOFT), std::string(FAINT), std::string(FAINT), "–", border};
  }
  // Pending has no branch of its own and lands here together with unknown texts. It shares its
  // background with a skipped stage, but has a stronger name colour and a circle for its mark.
  return {std::string(SOFT), std::string(MUTED), std::string(FAINT), "○", border};
}

// Widgets are created with Qt parents, which own and delete them; the members and maps hold plain
// pointers that stay usable while the panel lives. The blocks go into the column from top to
// bottom, so the order of the statements is the order on screen.
CompleteTestPanel::CompleteTestPanel(QWidget* parent)
    : BaseTestPanel(parent, "COMPLETO", std::string(window::accent_of("COMPLETO"))) {
  title_row("Teste Completo");

  auto* block = new QWidget(this);
  auto* bl = new QVBoxLayout(block);
  bl->setContentsMargins(0, 0, 0, 10);
  bl->setSpacing(0);
  auto* caption = new QLabel(QStringLiteral("PROGRESSO DAS ETAPAS"), block);
  caption->setFont(kit_font(Face::semibold, 7));
  colour_label(caption, window::MUTED);
  bl->addWidget(caption);
  bl->addSpacing(6);

  auto* row = new QHBoxLayout();
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  bool first = true;
  // The row takes its order from STAGES. chips_ is sorted by name instead, which does no harm
  // because later code only looks chips up or repaints them all.
  for (std::string_view name : verdict::STAGES) {
    if (!first) {
      auto* arrow = new QLabel(QStringLiteral("→"), block);
      arrow->setFont(kit_font(Face::ui, 11));
      colour_label(arrow, window::FAINT);
      row->addSpacing(4);
      row->addWidget(arrow);
      row->addSpacing(4);
    }
    first = false;
    Chip chip;
    chip.frame = new QFrame(block);
    // paint selects the frame by this name. QLabel derives from QFrame, so a bare QFrame rule
    // would also draw a border round the labels inside the chip.
    chip.frame->setObjectName(QStringLiteral("stageChip"));
    auto* cl = new QHBoxLayout(chip.frame);
    cl->setContentsMargins(10, 6, 10, 6);
    cl->setSpacing(6);
    chip.name = new QLabel(q(name), chip.frame);
    chip.name->setFont(kit_font(Face::semibold, 9));
    chip.mark = new QLabel(chip.frame);
    chip.mark->setFont(kit_font(Face::ui, 9));
    cl->addWidget(chip.name);
    cl->addWidget(chip.mark);
    row->addWidget(chip.frame);
    chips_.emplace(std::string(name), chip);
  }
  row->addStretch(1);
  bl->addLayout(row);
  bl->addSpacing(8);

  detail_ = new QLabel(q(kWaiting), block);
  detail_->setFont(kit_font(Face::ui, 8));
  detail_->setWordWrap(true);
  detail_->setMaximumWidth(kDetailWrap);
  detail_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  colour_label(detail_, window::MUTED);
  bl->addWidget(detail_);
  bl->addSpacing(8);

  bar_ = new QProgressBar(block);
  // set_stages clamps progress to this same range before setting the bar.
  bar_->setRange(0, 100);
  bar_->setTextVisible(false);
  bar_->setMinimumWidth(kBarLength);
  bar_->setFixedHeight(6);
  bar_->setStyleSheet(QStringLiteral("QProgressBar { background: #E5E7EB; border: 0px; }"
                                     "QProgressBar::chunk { background: %1; }")
                          .arg(q(window::BLUE)));
  bl->addWidget(bar_);
  column()->addWidget(block);

  const std::string cpu(window::accent_of("CPU"));
  const std::string ram(window::accent_of("MEMÓRIA"));
  const std::string gpu(window::accent_of("GPU"));
  const std::string disk(window::accent_of("ARMAZENAMENTO"));
  const auto groups =
      kpi_groups({{"Carga", {{"CPU", "—", cpu}, {"RAM", "—", ram}, {"GPU", "—", gpu}}},
                  {"Armazenamento",
                   {{"Endurance SSD", "—", disk},
                    {"Temp. SSD", "—", std::string(window::YELLOW)},
                    {"Temp. sist.", "—", std::string(window::RED)}}}});
  // Cards are stored under the caption they report, and update_live fetches them with at(), which
  // throws on an unknown key. Renaming a caption above means renaming it there too.
  for (const auto& group : groups) {
    for (window::StatCard* c : group) cards_[c->caption()] = c;
  }
  meta_ = meta_line(std::string(kMetaIdle));

  auto* charts = new QWidget(this);
  auto* grid = new QGridLayout(charts);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(12);
  // The first field is both the key in charts_ and, in capitals, the title on screen. update_live
  // asks for the mixed-case form, such as "Memória".
  const std::vector<std::tuple<std::string, std::string, std::string, double>> specs = {
      {"CPU", cpu, "%", 100},
      {"Memória", ram, "%", 100},
      {"GPU", gpu, "%", 100},
      {"SSD °C", std::string(window::YELLOW), "°C", 100}};
  int i = 0;
  for (const auto& [name, colour, unit, maximum] : specs) {
    auto* chart = new window::LiveChart(charts, common::to_upper(name),
                                        compact_chart(unit, colour, maximum, kChartHeight));
    // Fills two columns row by row: the third chart, with i = 2, goes to row 1, column 0.
    grid->addWidget(chart, i / 2, i % 2);
    charts_[name] = chart;
    ++i;
  }
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);
  // Row 2 holds no chart. Giving it the stretch makes it take the spare height, so the charts stay
  // together at the top.
  grid->setRowStretch(2, 1);
  column()->addWidget(charts, 1);

  // Gives the chips their first text, mark and colours, which the loop above left unset. It has to
  // run after the detail label and the bar exist.
  set_stages({}, std::nullopt, std::string(kWaiting), std::nullopt);
}

void CompleteTestPanel::paint(Chip& chip, const std::string& stage, const StageLook& look) {
  // Kept so that chip_look can report what is on screen without reading it back from style sheets.
  chip.look = look;
  chip.frame->setStyleSheet(
      QStringLiteral("QFrame#stageChip { background: %1; border: 1px solid %2; }")
          .arg(q(look.background), q(look.outline)));
  chip.name->setText(q(stage));
  colour_label(chip.name, look.name_colour);
  chip.mark->setText(q(look.mark));
  colour_label(chip.mark, look.mark_colour);
}

// Each call describes the whole row: a stage missing from statuses goes back to pending, whatever
// it showed before. Names that match no chip are ignored, and if a name appears twice the last
// entry counts.
void CompleteTestPanel::set_stages(const std::vector<std::pair<std::string, std::string>>& statuses,
                                   const std::optional<std::string>& active,
                                   const std::string& detail, std::optional<double> progress) {
  for (auto& [stage, chip] : chips_) {
    std::string status;
    for (const auto& [name, s] : statuses) {
      if (name == stage) status = common::to_lower(s);
    }
    if (status.empty()) status = verdict::STAGE_PENDING;
    // Comes after the lookup so that the active stage shows as running whatever status was given
    // for it.
    if (active && *active == stage) status = verdict::STAGE_RUNNING;
    paint(chip, stage, stage_look(status));
  }
  // An empty detail or an absent progress leaves the current text or bar in place, so a caller can
  // update the chips alone.
  if (!detail.empty()) detail_->setText(q(detail));
  if (progress) {
    // Clamped first, then rounded: 130 gives 100, -5 gives 0 and 42.4 gives 42.
    bar_->setValue(static_cast<int>(std::lround(std::clamp(*progress, 0.0, 100.0))));
  }
}

void CompleteTestPanel::clear_runtime() {
  for (auto& [name, chart] : charts_) chart->clear();
  for (auto& [caption, c] : cards_) c->set("—");
  meta_->setText(q(kMetaIdle));
  // Progress is passed as 0.0 because std::nullopt would leave the bar where the last run stopped.
  set_stages({}, std::nullopt, std::string(kWaiting), 0.0);
}

// Returns null for an unknown caption, unlike chart and chip, which throw.
window::StatCard* CompleteTestPanel::card(const std::string& caption) const {
  const auto it = cards_.find(caption);
  return it == cards_.end() ? nullptr : it->second;
}

std::string CompleteTestPanel::meta_text() const { return meta_->text().toStdString(); }

// Absent readings are pushed to the charts as well, so each of the four gets one entry per call,
// with or without a drive. On the cards they become "N/D".
void CompleteTestPanel::update_live(const sensors::Snapshot& snap, const window::LiveExtra* extra) {
  charts_.at("CPU")->push(snap.cpu_percent);
  charts_.at("Memória")->push(snap.memory_percent);
  charts_.at("GPU")->push(snap.gpu_percent);
  cards_.at("CPU")->set(percent_or_nd(snap.cpu_percent));
  cards_.at("RAM")->set(percent_or_nd(snap.memory_percent));
  cards_.at("GPU")->set(percent_or_nd(snap.gpu_percent));
  std::optional<double> hottest = snap.cpu_temperature_c;
  // Takes the warmer of the two sensors, or the only one that reported: 71.2 and 78.5 °C show as
  // "79°C".
  if (snap.gpu_temperature_c && (!hottest || *snap.gpu_temperature_c > *hottest)) {
    hottest = snap.gpu_temperature_c;
  }
  cards_.at("Temp. sist.")->set(hottest ? whole(*hottest) + "°C" : "N/D");

  const common::Json* drive =
      extra ? common::get_object(extra->values, "storage_primary") : nullptr;
  // Without a drive record the SSD cards and the meta line keep what they last showed; only the
  // chart records the gap.
  if (!drive) {
    charts_.at("SSD °C")->push(std::nullopt);
    return;
  }
  const std::string endurance = endurance_text(*drive);
  const std::optional<double> temp =
      common::as_number(common::member_or_null(*drive, "temperature_c"));
  const std::string temp_text = temp ? whole(*temp) + "°C" : "N/D";
  cards_.at("Endurance SSD")->set(endurance);
  cards_.at("Temp. SSD")->set(temp_text);
  charts_.at("SSD °C")->push(temp);
  // A missing or empty model becomes "SSD". Longer names are cut to 28 characters to leave room
  // for health and temperature on the same line.
  std::string model = common::get_nonempty_string(*drive, "model").value_or("SSD");
  model = common::cut_codepoints(model, kModelChars);
  meta_->setText(q(model + " · saúde " + endurance + " · temp " + temp_text));
}

}  // namespace orvo::testpanels
