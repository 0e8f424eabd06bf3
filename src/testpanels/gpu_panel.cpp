/*
 * Builds and feeds the GPU and VRAM test panel: profile chips, engine strip, cards, phase bar,
 * charts and result tables. Test results arrive as JSON, or as typed records that thin overloads
 * convert with to_json(), so the logic sits in the JSON versions, which cope with absent or null
 * fields. Live readings come in through update_live() and test progress through the phase,
 * allocation, round and cycle methods; both fill cards that rebuild_meta() reads back to compose
 * the status line. Error counters and engine states build up across calls until clear_runtime().
 * Hard Stress choices are written to the settings first, then the button is redrawn from them.
 */
#include "testpanels/gpu_panel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "common/numbers.h"
#include "common/text.h"
#include "engines/gpu_topology.h"
#include "inventory/gpu_bus_width.h"
#include "runtime/ui/qt_text.h"
#include "sensors/hardware.h"
#include "window/kit/fonts.h"
#include "window/kit/palette.h"

namespace orvo::testpanels {

using common::Json;
using runtime::ui::q;
using window::BLUE;
using window::Face;
using window::GREEN;
using window::kit_font;
using window::PURPLE;
using window::RED;
using window::YELLOW;

namespace {

// These are the keys of engine_cells_ and engine_status_, and the names engine_key() maps aliases
// to. The titles in build_head() are paired with them by index, so both arrays must keep the same
// order.
constexpr std::array<std::string_view, 3> kEngines{"dx12", "vulkan", "opencl"};
constexpr std::string_view kDash = "—";

// Built once on first use and returned by reference, so the chip bar and find_chip() work from the
// same array. The array has three slots and the copy loop does not check them, so GPU_PROFILES may
// hold at most three entries.
const std::array<ProfileChip, 3>& gpu_chips() {
  static const std::array<ProfileChip, 3> chips = [] {
    std::array<ProfileChip, 3> out{};
    for (std::size_t i = 0; i < GPU_PROFILES.size(); ++i) {
      out[i] = {GPU_PROFILES[i].key, GPU_PROFILES[i].label, ""};
    }
    return out;
  }();
  return chips;
}

// append_mats_round() passes its cells by position, so a change to the order here needs the same
// change in its add_row() call.
constexpr std::array<TableColumn, 5> kRoundColumns{{
    {"round", "Rodada", 58, Align::centre},
    {"pattern", "Padrão", 150, Align::left, true},
    {"cov", "Cobertura", 80, Align::centre},
    {"err", "Erros", 58, Align::centre},
    {"status", "Estado", 76, Align::centre},
}};

// A value present in the record: not missing, not null, not an empty text.
const Json* present(const Json& j, std::string_view key) {
  const Json* v = common::get_value(j, key);
  if (!v || (v->is_string() && v->get<std::string>().empty())) return nullptr;
  return v;
}

// The alias is consulted when the first key is missing, null or an empty text, not just when it is
// missing.
const Json* present_either(const Json& j, std::string_view key, std::string_view alias) {
  const Json* v = present(j, key);
  return v ? v : present(j, alias);
}

// Accepts a number or a text holding one, since records may carry either. Booleans, arrays and
// objects give no value, which leaves the choice of default to the caller.
std::optional<double> number_of(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) return common::parse_number(common::trim(v->get<std::string>()));
  return std::nullopt;
}

// A value as the operator reads it: texts as they are, whole numbers without decimals ("3", never
// "3.0"), other numbers in repr form, anything else as its JSON text.
std::string text_without_point_zero(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return v.dump();
  if (v.is_number()) {
    const double d = v.get<double>();
    // The isfinite() test is needed because floor(inf) equals inf; without it infinity would be
    // formatted as a whole number. NaN fails the equality and also ends up in repr form.
    return std::floor(d) == d && std::isfinite(d) ? common::format_fixed(d, 0)
                                                  : common::float_repr(d);
  }
  return v.dump();
}

// Takes binary megabytes: 7680 with one decimal gives 7680 / 1024 = "7.5 GB".
std::string gb_text(double mb, int decimals) {
  return common::format_fixed(mb / 1024.0, decimals) + " GB";
}

std::string lowered(std::string_view s) { return common::to_lower(common::trim(s)); }

// Maps the DirectX 12 spellings to the one key the maps use, so " D3D12 " becomes "dx12". Other
// names are just trimmed and lowered, and an unknown one then finds no entry in the maps.
std::string engine_key(std::string_view engine) {
  std::string e = lowered(engine);
  if (e == "d3d12" || e == "directx12" || e == "direct3d12") e = "dx12";
  return e;
}

// The order of the tests decides mixed texts: failure words come first, so "run failed" is red
// although it also contains "run". A text that matches nothing, such as the dash, gets the faint
// idle colour.
std::string_view engine_colour(const std::string& text) {
  const std::string t = common::to_lower(text);
  if (common::contains_any(t, {"falha", "fail", "erro", "error"})) return RED;
  if (t.starts_with("ok") || t.find("pass") != std::string::npos) return GREEN;
  if (common::contains_any(t, {"run", "exec", "…", "..."})) return BLUE;
  return window::FAINT;
}

// setStyleSheet() replaces the whole sheet of the label, so the background has to be given again
// on each recolouring or it would be lost.
void paint_label(QLabel* l, std::string_view colour, std::string_view background) {
  l->setStyleSheet(QStringLiteral("color: %1; background: %2;").arg(q(colour), q(background)));
}

QLabel* make_label(QWidget* parent, const std::string& text, Face face, int size,
                   std::string_view colour, std::string_view background) {
  auto* l = new QLabel(q(text), parent);
  l->setFont(kit_font(face, size));
  paint_label(l, colour, background);
  return l;
}

// Besides colouring the row, this stores "ok" or "fail" under UserRole of column 0, so the result
// can be read from the item without interpreting its colour.
void tag_row(QTreeWidgetItem* item, bool ok) {
  const QColor c(q(ok ? GREEN : RED));
  for (int i = 0; i < item->columnCount(); ++i) item->setForeground(i, QBrush(c));
  item->setData(0, Qt::UserRole, ok ? QStringLiteral("ok") : QStringLiteral("fail"));
}

// A missing reading and a NaN or infinite one are shown alike as "N/D"; 61.7 with "%" becomes
// "62%".
std::string fixed0_or_nd(const std::optional<double>& v, std::string_view unit) {
  if (!v || !std::isfinite(*v)) return "N/D";
  return common::format_fixed(*v, 0) + std::string(unit);
}

}  // namespace

// Returns the index into GPU_PHASES, which is also the index into segments_. Blank text has to
// leave early: an empty string is found inside every other string, so the second pass would report
// the first phase for it.
std::optional<std::size_t> match_gpu_phase(std::string_view phase) {
  const std::string t = lowered(phase);
  if (t.empty()) return std::nullopt;
  // Exact matches are tried over the whole table before partial ones; in a single pass an earlier
  // phase that matches only in part could win over a later exact one.
  for (std::size_t i = 0; i < GPU_PHASES.size(); ++i) {
    const GpuPhase& p = GPU_PHASES[i];
    if (p.key == t || common::to_lower(p.short_label) == t || common::to_lower(p.full) == t)
      return i;
  }
  // The partial test runs both ways: the key or short label may sit inside the given text, or the
  // given text may be a piece of the full name. The first phase in table order wins.
  for (std::size_t i = 0; i < GPU_PHASES.size(); ++i) {
    const GpuPhase& p = GPU_PHASES[i];
    if (t.find(p.key) != std::string::npos ||
        t.find(common::to_lower(p.short_label)) != std::string::npos ||
        common::to_lower(p.full).find(t) != std::string::npos)
      return i;
  }
  return std::nullopt;
}

GpuTestPanel::GpuTestPanel(QWidget* parent, window::SystemInventoryFacade& inventory,
                           window::SettingsVars* settings,
                           std::function<void(const std::string&)> set_profile,
                           std::function<void()> ensure_duration)
    : BaseTestPanel(parent, "GPU", std::string(window::accent_of("GPU"))),
      settings_(settings),
      set_profile_(std::move(set_profile)),
      ensure_duration_(std::move(ensure_duration)) {
  // The inventory is read once here and handed to build_body(); the spec card, the bus width and
  // the initial VRAM segments all come from this one reading.
  const inventory::GpuInfo gpu = inventory.read_gpu_extended();
  title_row("GPU + VRAM");
  build_head();

  const auto cards = kpi_groups({
      {"Diagnóstico",
       {{"Alocado", "—", accent()},
        {"Testado", "—", std::string(BLUE)},
        {"Cobertura", "—", accent()},
        {"Erros VRAM", "0", std::string(GREEN)}}},
      {"Telemetria",
       {{"GPU", "—", accent()},
        {"Temperatura", "—", std::string(RED)},
        {"Potência", "—", std::string(YELLOW)},
        {"Clock", "—", std::string(BLUE)}}},
  });
  // The indices follow the order of the groups and cards in the kpi_groups() call above, so moving
  // a card there means moving it here too.
  stat_alloc_ = cards[0][0];
  stat_tested_ = cards[0][1];
  stat_coverage_ = cards[0][2];
  stat_errors_ = cards[0][3];
  stat_gpu_ = cards[1][0];
  stat_temp_ = cards[1][1];
  stat_power_ = cards[1][2];
  stat_clock_ = cards[1][3];
  // Kept for the status line and the export, not laid out.
  const auto kept = [this](const char* caption, const char* value, std::string_view colour) {
    auto* card = new window::StatCard(this, caption, value, std::string(colour));
    card->hide();
    export_card(card);
    return card;
  };
  stat_vram_ = kept("VRAM driver", "—", PURPLE);
  stat_throttle_ = kept("Limitação", "NORMAL", GREEN);
  stat_round_ = kept("Rodada VRAM", "0", accent());
  stat_buffers_ = kept("Buffers", "—", YELLOW);
  meta_ = meta_line();
  // rebuild_meta() reads the four kept cards and writes to meta_, so it can run only once all five
  // exist.
  rebuild_meta();

  build_body(gpu);

  // Without settings, or with an empty stored profile, the panel starts on "complete". A stored
  // key that is no GPU profile ends up there too, because show_profile() ignores unknown keys
  // while no chip is active.
  std::string initial = "complete";
  if (settings_ && !settings_->gpu_profile_var.get().empty())
    initial = settings_->gpu_profile_var.get();
  show_profile(initial);
  if (settings_) {
    // The settings dialog writes the profile without the window's switch; the chips follow the
    // setting itself. The setting outlives no window, but may outlive this panel.
    QPointer<GpuTestPanel> self(this);
    settings_->gpu_profile_var.watch([self](const std::string& key) {
      if (self) self->show_profile(key);
    });
  }
  // Giving this as the context object drops the pending call if the panel is destroyed within the
  // 200 ms.
  QTimer::singleShot(200, this, [this] { sync_hard_stress_chip(); });
}

// The callbacks given to the menu capture this, so the menu is taken down before the panel goes
// away.
GpuTestPanel::~GpuTestPanel() { close_hard_stress_menu(); }

void GpuTestPanel::build_head() {
  chips_ = new ProfileChipBar(this, gpu_chips(), accent(), [this](const std::string& key) {
    if (set_profile_) {
      // An exception from the profile switch stops here, so it does not travel up into Qt's event
      // handling, and show_profile() below still runs.
      try {
        set_profile_(key);
      } catch (...) {
        // The chip is highlighted anyway.
      }
    }
    show_profile(key);
  });
  // The cast is unchecked and relies on the chip bar using a QHBoxLayout; the hint and the Hard
  // Stress button are appended to that layout, after the chips.
  auto* bar = static_cast<QHBoxLayout*>(chips_->layout());
  hs_hint_ =
      make_label(chips_, "opcional · escolha no menu", Face::ui, 8, window::MUTED, window::BG);
  bar->addWidget(hs_hint_);
  bar->addSpacing(8);
  hs_button_ = new QPushButton(q("Hard Stress GPU ▾"), chips_);
  hs_button_->setFont(kit_font(Face::semibold, 8));
  hs_button_->setCursor(Qt::PointingHandCursor);
  hs_button_->setFlat(true);
  bar->addWidget(hs_button_);
  connect(hs_button_, &QPushButton::clicked, this, [this] { open_hard_stress_menu(); });
  column()->addWidget(chips_);

  auto* strip = new QFrame(this);
  // The object name limits the border rule to the strip itself. QLabel derives from QFrame, so a
  // plain QFrame selector would draw the border around each label inside it as well.
  strip->setObjectName(QStringLiteral("engineStrip"));
  strip->setStyleSheet(
      QStringLiteral("QFrame#engineStrip { background: %1; border: 1px solid %2; }")
          .arg(q(window::SURFACE), q(window::BORDER)));
  auto* row = new QHBoxLayout(strip);
  row->setContentsMargins(10, 6, 10, 6);
  row->setSpacing(4);
  row->addWidget(make_label(strip, "MOTORES", Face::semibold, 7, window::MUTED, window::SURFACE));
  row->addSpacing(10);
  constexpr std::array<std::string_view, 3> titles{"DX12", "Vulkan", "OpenCL"};
  for (std::size_t i = 0; i < kEngines.size(); ++i) {
    const std::string key(kEngines[i]);
    row->addWidget(make_label(strip, std::string(titles[i]), Face::semibold, 9, window::TEXT,
                              window::SURFACE));
    auto* cell = make_label(strip, "  —", Face::ui, 9, window::FAINT, window::SURFACE);
    // Both maps get an entry for each engine here. set_engine_status() treats a missing cell as an
    // unknown engine, and clear_runtime() walks these cells to reset them.
    engine_cells_[key] = cell;
    engine_status_[key] = std::string(kDash);
    row->addWidget(cell);
    row->addSpacing(16);
  }
  row->addStretch(1);
  auto* wrap = new QWidget(this);
  auto* wrap_box = new QVBoxLayout(wrap);
  wrap_box->setContentsMargins(0, 0, 0, 8);
  wrap_box->addWidget(strip);
  column()->addWidget(wrap);
}

void GpuTestPanel::build_body(const inventory::GpuInfo& gpu) {
  auto* body = new QWidget(this);
  auto* row = new QHBoxLayout(body);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);

  auto* left = new QWidget(body);
  left->setFixedWidth(300);
  auto* left_col = new QVBoxLayout(left);
  left_col->setContentsMargins(0, 0, 0, 0);
  left_col->setSpacing(10);
  auto* card =
      window::accent_card(left, "PLACA DE VÍDEO", accent(), std::string(window::glyph_of("GPU")));
  auto* card_box = new QVBoxLayout(card->body());
  card_box->setContentsMargins(0, 0, 0, 0);
  specs_ = new window::SpecGrid(card->body(), 210);
  card_box->addWidget(specs_);

  const bool vram_known = gpu.vram_mb > 0;
  // A bus width of 0 means it was not reported; it is then estimated from the card's name and, if
  // known, its memory size.
  int bus = gpu.bus_width;
  if (bus == 0)
    bus = inventory::estimate_bus_width(gpu.name,
                                        vram_known ? std::optional(gpu.vram_mb) : std::nullopt);
  std::vector<engines::VramRegion> regions;
  // The megabytes become bytes for the partitioning: 8192 MB * 1048576 = 8589934592. With unknown
  // VRAM the list stays empty, so the spec shows 0 "faixas" and the segment grid starts without
  // rows.
  if (vram_known)
    regions = engines::build_partitions(static_cast<std::int64_t>(gpu.vram_mb * 1048576.0), bus);
  const std::string ocl = common::trim(gpu.opencl_version).empty() ? "N/D" : gpu.opencl_version;
  specs_->add("name", "GPU", gpu.name);
  specs_->add("driver", "Driver", common::cut_codepoints(gpu.driver, 22));
  specs_->add("vram", "VRAM", vram_known ? gb_text(gpu.vram_mb, 1) : "N/D");
  specs_->add("bus", "Barramento",
              std::to_string(bus) + "-bit · " + std::to_string(regions.size()) + " faixas");
  specs_->add("ocl", "OpenCL", common::cut_codepoints(ocl, 22));
  export_spec("specs", specs_);
  left_col->addWidget(card);

  auto* phase_card = window::accent_card(left, "FASE DO TESTE", accent(), "◔");
  auto* phase_box = new QVBoxLayout(phase_card->body());
  phase_box->setContentsMargins(0, 0, 0, 0);
  phase_box->setSpacing(4);
  phase_label_ = make_label(phase_card->body(), "Aguardando início", Face::semibold, 9,
                            window::TEXT, window::SURFACE);
  phase_detail_ = make_label(phase_card->body(), "—", Face::ui, 8, window::MUTED, window::SURFACE);
  phase_detail_->setWordWrap(true);
  phase_detail_->setMaximumWidth(260);
  phase_box->addWidget(phase_label_);
  phase_box->addWidget(phase_detail_);
  auto* bar = new QWidget(phase_card->body());
  auto* segs = new QHBoxLayout(bar);
  segs->setContentsMargins(0, 4, 0, 0);
  segs->setSpacing(3);
  // One segment is made per entry of GPU_PHASES, in table order, so that the index from
  // match_gpu_phase() can be compared directly with the position in segments_.
  for (const GpuPhase& p : GPU_PHASES) {
    auto* cell = new QWidget(bar);
    auto* cell_col = new QVBoxLayout(cell);
    cell_col->setContentsMargins(0, 0, 0, 0);
    cell_col->setSpacing(2);
    auto* seg = new QFrame(cell);
    seg->setFixedHeight(5);
    auto* text =
        make_label(cell, std::string(p.short_label), Face::ui, 6, window::FAINT, window::SURFACE);
    text->setAlignment(Qt::AlignHCenter);
    cell_col->addWidget(seg);
    cell_col->addWidget(text);
    segs->addWidget(cell, 1);
    segments_.emplace_back(seg, text);
  }
  phase_box->addWidget(bar);
  // Has to follow the loop, since it colours whatever segments_ holds at that moment; the bars
  // have no colour of their own before this.
  paint_phase(std::nullopt);
  left_col->addWidget(phase_card);
  left_col->addStretch(1);
  row->addWidget(left);

  auto* right = new QWidget(body);
  auto* right_col = new QVBoxLayout(right);
  right_col->setContentsMargins(0, 0, 0, 0);
  right_col->setSpacing(8);
  auto* charts = new QWidget(right);
  auto* grid = new QGridLayout(charts);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(8);
  const auto options = [](std::string unit, std::string_view colour, double maximum) {
    return compact_chart(std::move(unit), colour, maximum, 100);
  };
  // update_live() pushes to these charts by index, so the order GPU, VRAM, temperature, power is
  // fixed. The first three have a maximum of 100, power one of 250.
  charts_ = {new window::LiveChart(charts, "GPU", options("%", accent(), 100)),
             new window::LiveChart(charts, "VRAM", options("%", PURPLE, 100)),
             new window::LiveChart(charts, "TEMPERATURA", options("°C", RED, 100)),
             new window::LiveChart(charts, "POTÊNCIA", options(" W", YELLOW, 250))};
  // Fills a two by two grid row by row: index 2 goes to row 1, column 0.
  for (int i = 0; i < 4; ++i) grid->addWidget(charts_[static_cast<std::size_t>(i)], i / 2, i % 2);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);
  right_col->addWidget(charts);

  auto* book = new QTabWidget(right);
  book->setObjectName(QStringLiteral("Orvo.TNotebook"));
  book->setDocumentMode(true);
  mats_grid_ = new MatsGrid(book);
  mats_grid_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Waiting rows let the operator see the planned segments before a scan; set_mats_report() clears
  // them and fills in the results.
  for (const auto& r : regions) {
    mats_grid_->tag_row(mats_grid_->add_row({r.label, "—", "—", "—", "AGUARDANDO"}), "wait");
  }
  export_tree("mats_grid", mats_grid_);
  rounds_tree_ = new ThemedTable(book, kRoundColumns, 8, true);
  export_tree("rounds_tree", rounds_tree_);
  report_ = new QPlainTextEdit(book);
  report_->setReadOnly(true);
  report_->setLineWrapMode(QPlainTextEdit::NoWrap);
  report_->setFrameShape(QFrame::NoFrame);
  report_->setFont(kit_font(Face::mono, 8));
  report_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: #0F172A; color: #D1FAE5; }"));
  report_->setPlainText(q("Aguardando Varredura VRAM…\n"));
  book->addTab(mats_grid_, q("  Segmentos VRAM  "));
  book->addTab(rounds_tree_, q("  Rodadas Varredura  "));
  book->addTab(report_, q("  Relatório técnico  "));
  right_col->addWidget(book, 1);
  row->addWidget(right, 1);
  column()->addWidget(body, 1);
}

// An unknown key does not clear the selection: the chip that is active stays, or "complete" is
// used if there is none. Calling it without a summary passes an empty text to the chip bar.
void GpuTestPanel::show_profile(const std::string& key, const std::optional<std::string>& summary) {
  std::string active = chips_->active().empty() ? "complete" : chips_->active();
  if (find_chip(key, gpu_chips())) active = key;
  chips_->set_active(active, summary.value_or(""));
}

// Looks the name up as given, so callers pass a key such as "dx12"; aliases are resolved in
// engine_status() and set_engine_status() but not here.
QLabel* GpuTestPanel::engine_cell(const std::string& engine) const {
  auto it = engine_cells_.find(engine);
  return it == engine_cells_.end() ? nullptr : it->second;
}

std::optional<std::string> GpuTestPanel::engine_status(const std::string& engine) const {
  const auto it = engine_status_.find(engine_key(engine));
  if (it == engine_status_.end()) return std::nullopt;
  return it->second;
}

// An engine without a cell is ignored. The status and detail are joined, so "OK" with "7.5 GB"
// reads "OK · 7.5 GB", and a blank status becomes a dash. The full text is stored for
// engine_status(), while the cell shows at most 28 code points of it.
void GpuTestPanel::set_engine_status(const std::string& engine, const std::string& status,
                                     const std::string& detail) {
  const std::string key = engine_key(engine);
  auto cell = engine_cells_.find(key);
  if (cell == engine_cells_.end()) return;
  std::string text = common::trim(status);
  if (text.empty()) text = std::string(kDash);
  if (!detail.empty()) text += " · " + std::string(detail);
  engine_status_[key] = text;
  cell->second->setText(q("  " + common::cut_codepoints(text, 28)));
  paint_label(cell->second, engine_colour(text), window::SURFACE);
}

void GpuTestPanel::paint_phase(std::optional<std::size_t> at) {
  painted_ = at;
  // Held in a local outside the loop because bar is only a view; a temporary string made inside
  // the branch would be gone before the style sheet is built.
  const std::string done = window::tint(accent(), 0.5);
  // With at = 2, segments 0 and 1 get the half tint for finished phases, segment 2 the full
  // accent, and the later ones the idle colours. Without a value all of them are idle.
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    std::string_view bar = window::SOFT, text = window::FAINT;
    if (at && i < *at) {
      bar = done;
      text = window::MUTED;
    } else if (at && i == *at) {
      bar = accent();
      text = accent();
    }
    segments_[i].first->setStyleSheet(QStringLiteral("background: %1; border: 0px;").arg(q(bar)));
    paint_label(segments_[i].second, text, window::SURFACE);
  }
}

void GpuTestPanel::set_gpu_phase(const engines::GpuPhaseUpdate& update) {
  set_gpu_phase(engines::to_json(update));
}

void GpuTestPanel::set_gpu_phase(const Json& update) {
  // A bare text is wrapped as {"phase": text} so the rest handles one shape. Anything that is
  // neither text nor object returns before the display is touched.
  Json record;
  if (update.is_string()) {
    record = Json{{"phase", update}};
  } else if (update.is_object()) {
    record = update;
  } else {
    return;
  }
  std::string phase;
  if (const Json* p = present_either(record, "phase", "stage")) phase = text_without_point_zero(*p);
  const std::optional<std::size_t> at = match_gpu_phase(phase);
  // The label falls back in steps: the text sent with the update, the full name of the matched
  // phase, the phase text as received, and last "Em andamento".
  std::string label;
  if (const Json* l = present(record, "label")) {
    label = text_without_point_zero(*l);
  } else if (at) {
    label = std::string(GPU_PHASES[*at].full);
  } else {
    label = phase.empty() ? "Em andamento" : phase;
  }
  phase_label_->setText(q(label));
  // Without a detail in the update the earlier detail line stays, which keeps the allocation
  // summary from show_allocation() readable across phase changes.
  if (const Json* d = present_either(record, "detail", "message")) {
    phase_detail_->setText(q(text_without_point_zero(*d)));
  }
  paint_phase(at);
  // "round_index" is read only when the "round" key does not exist. A "round" that is there but
  // null gives no round, and the card keeps its value.
  const Json* round =
      record.contains("round") ? present(record, "round") : present(record, "round_index");
  if (round) {
    stat_round_->set(text_without_point_zero(*round));
    if (const auto n = number_of(round))
      mats_rounds_ = std::max(mats_rounds_, static_cast<int>(std::trunc(*n)));
  }
}

void GpuTestPanel::set_gpu_allocation(const engines::VramAllocation& allocation) {
  set_gpu_allocation(engines::to_json(allocation));
}

// A value that is not an object is dropped here, because show_allocation() would read it as zeros
// and overwrite the cards with dashes.
void GpuTestPanel::set_gpu_allocation(const Json& allocation) {
  if (!allocation.is_object()) return;
  show_allocation(allocation);
}

void GpuTestPanel::show_allocation(const Json& a) {
  const double allocated = number_of(present(a, "allocated_mb")).value_or(0);
  // Until a tested amount is reported, the allocated amount stands in for it.
  const double tested = number_of(present(a, "tested_mb")).value_or(allocated);
  const double target = number_of(present(a, "target_mb")).value_or(0);
  stat_alloc_->set(allocated > 0 ? gb_text(allocated, 2) : std::string(kDash));
  stat_tested_->set(tested > 0 ? gb_text(tested, 2) : std::string(kDash));
  // A reported percentage is shown as it is; otherwise it is worked out and capped at 100. With
  // 6144 MB allocated of a 8192 MB target that is 100 * 6144 / 8192 = "75%". If neither is
  // possible the card keeps its last value.
  if (const auto pct = number_of(present(a, "coverage_of_target_pct"))) {
    stat_coverage_->set(common::format_fixed(*pct, 0) + "%");
  } else if (target > 0 && allocated > 0) {
    stat_coverage_->set(common::format_fixed(std::min(100.0, 100.0 * allocated / target), 0) + "%");
  }
  if (const Json* buffers = present(a, "buffer_count"))
    stat_buffers_->set(text_without_point_zero(*buffers));

  std::vector<std::string> parts;
  if (target > 0) parts.push_back("meta " + common::format_fixed(target / 1024.0, 2) + " GB");
  if (const Json* free = present(a, "free_at_start_mb")) {
    // A free amount of 0 is left out of the line. Text that is not a number counts as 1 here, so
    // it is still shown.
    if (number_of(free).value_or(1) != 0)
      parts.push_back("livre início " + text_without_point_zero(*free) + " MB");
  }
  if (const Json* reason = present(a, "reduction_reason"))
    parts.push_back(text_without_point_zero(*reason));
  const std::string detail = common::cut_codepoints(common::join(parts, " · "), 120);
  if (!detail.empty()) phase_detail_->setText(q(detail));
  rebuild_meta();
  // Allocated memory is taken as proof that OpenCL works. The check for an existing "OK" keeps a
  // status already set, with its detail, from being replaced at each allocation update.
  if (allocated > 0 && !engine_status_["opencl"].starts_with("OK"))
    set_engine_status("opencl", "OK", gb_text(allocated, 1));
}

// Has no effect; the GPU readings reach the cards and charts through update_live().
void GpuTestPanel::set_gpu_telemetry(const Json& /*telemetry*/) {}

void GpuTestPanel::set_mats_report(const engines::MatsCycle& cycle) {
  set_mats_report(engines::to_json(cycle));
}

void GpuTestPanel::set_mats_report(const Json& cycle) {
  // Each report replaces the grid completely, including the waiting rows from build_body().
  mats_grid_->clear();
  // Only an explicit false marks the cycle as cut short; when "complete" is missing the comparison
  // with false fails and the cycle counts as whole.
  const bool partial = common::get_bool(cycle, "complete") == false;
  if (const Json* parts = common::get_array(cycle, "partitions")) {
    for (const Json& p : *parts) {
      if (!p.is_object()) continue;
      const std::string label = common::get_nonempty_string(p, "label").value_or("?");
      auto r = common::get_int(p, "read"), w = common::get_int(p, "write"),
           u = common::get_int(p, "unknown");
      if (!r || !w || !u) r = w = u = 0;
      const bool ok = *r + *w + *u == 0;
      // A cycle cut short leaves regions it never reached; they are not "OK".
      const bool untested = ok && partial && common::get_int(p, "tested_bytes").value_or(0) <= 0;
      auto* item =
          mats_grid_->add_row({label, std::to_string(*r), std::to_string(*w), std::to_string(*u),
                               untested ? "NÃO TESTADA"
                               : ok     ? "OK"
                                        : "FALHA"});
      mats_grid_->tag_row(item, untested ? "wait" : ok ? "ok" : "fail");
    }
  }
  if (const Json* allocation = common::get_object(cycle, "allocation")) {
    show_allocation(*allocation);
    // Must come after show_allocation(), which also writes this card from the allocation record;
    // the cycle's own figure is meant to be the one left standing.
    if (const auto tested = number_of(present(cycle, "tested_mb")))
      stat_tested_->set(gb_text(*tested, 2));
  }
  // These counters are not reset per report but add up over cycles until clear_runtime(). A fault
  // without the "intermittent" flag counts as reproducible.
  if (const Json* faults = common::get_array(cycle, "faults")) {
    for (const Json& f : *faults) {
      if (!f.is_object()) continue;
      if (common::get_bool(f, "intermittent").value_or(false)) {
        ++intermittent_errors_;
      } else {
        ++repro_errors_;
      }
    }
  }
  paint_phase(match_gpu_phase("mats"));
  const bool passed = common::get_bool(cycle, "passed").value_or(false);
  // If the total is missing, the "passed" flag decides: passed means none, anything else counts as
  // one error.
  const bool errors = common::get_int(cycle, "total_errors").value_or(passed ? 0 : 1) != 0;
  std::string outcome = passed ? ": OK" : ": erros detectados";
  // An interrupted cycle is called partial only while it has no errors, so errors found before the
  // stop are not hidden. At 40 percent coverage it reads "parcial (interrompido · 40% varrido)".
  if (partial && !errors) {
    outcome = ": parcial (interrompido · " +
              common::format_fixed(common::get_number(cycle, "coverage_percent").value_or(0), 0) +
              "% varrido)";
  }
  std::string label;
  if (const auto n = common::get_int(cycle, "cycle")) {
    label = "Varredura ciclo " + std::to_string(*n) + outcome;
  } else {
    label = "Varredura VRAM" + outcome;
  }
  // The totals cover earlier cycles too: if cycle 1 had one reproducible fault and cycle 2 passes,
  // the line reads "Varredura ciclo 2: OK · repro 1 / interm 0".
  if (repro_errors_ > 0 || intermittent_errors_ > 0) {
    label += " · repro " + std::to_string(repro_errors_) + " / interm " +
             std::to_string(intermittent_errors_);
  }
  phase_label_->setText(q(label));
  const std::string nano = common::get_string(cycle, "nanoreport_txt").value_or("");
  const std::string text = common::get_string(cycle, "report_txt").value_or("");
  report_->setReadOnly(false);
  report_->setPlainText(q(nano + "\n\n--- report.txt ---\n\n" + text));
  report_->setReadOnly(true);
}

void GpuTestPanel::append_mats_round(const Json& round) {
  if (!round.is_object()) return;
  // Counts each round, even one that brings its own number, so that a later round without a number
  // can be labelled from the counter.
  ++mats_rounds_;
  const Json* n = present(round, "round");
  const std::string number = n ? text_without_point_zero(*n) : std::to_string(mats_rounds_);
  const Json* p = present_either(round, "pattern", "padrao");
  const std::string pattern =
      common::cut_codepoints(p ? text_without_point_zero(*p) : std::string(kDash), 20);
  std::string coverage(kDash);
  if (const Json* c = present_either(round, "coverage", "cobertura")) {
    // A numeric coverage is rounded and gets a percent sign, 87.6 becoming "88%"; a text is taken
    // to be formatted already.
    coverage = c->is_number() ? common::format_fixed(c->get<double>(), 0) + "%"
                              : text_without_point_zero(*c);
  }
  std::int64_t errors = 0;
  if (const Json* e = present_either(round, "errors", "erros")) {
    // Integers are read directly, as a detour through double would lose precision for very large
    // counts. Other numbers, or texts holding one, are truncated, so "2.9" counts as 2; an
    // unreadable or non-finite value leaves 0.
    if (e->is_number_integer()) {
      errors = e->get<std::int64_t>();
    } else if (const auto v = number_of(e)) {
      if (std::isfinite(*v)) errors = static_cast<std::int64_t>(std::trunc(*v));
    }
  }
  const Json* s = present(round, "status");
  const std::string status = s ? text_without_point_zero(*s) : (errors == 0 ? "OK" : "FALHA");
  auto* item = rounds_tree_->add_row({number, pattern, coverage, std::to_string(errors), status});
  // The row colour follows the error count, not the status text, so a round with errors is red
  // whatever status it brings.
  tag_row(item, errors == 0);
  rounds_tree_->scrollToBottom();

  // The card shows the sum over all rounds since the last clear_runtime(), while the table row
  // shows this round alone.
  vram_errors_ += errors;
  stat_round_->set(number);
  stat_errors_->set(std::to_string(vram_errors_), std::string(vram_errors_ > 0 ? RED : GREEN));
  rebuild_meta();
}

// The cards are the source of this line, not separate fields, so it has to be called after a card
// changes for the line to follow.
void GpuTestPanel::rebuild_meta() {
  meta_->setText(q("VRAM driver " + stat_vram_->value() + " · rodada " + stat_round_->value() +
                   " · buffers " + stat_buffers_->value() + " · limitação " +
                   stat_throttle_->value()));
}

void GpuTestPanel::update_live(const sensors::Snapshot& s, const window::LiveExtra* /*extra*/) {
  charts_[0]->push(s.gpu_percent);
  charts_[1]->push(s.gpu_memory_percent);
  charts_[2]->push(s.gpu_temperature_c);
  charts_[3]->push(s.gpu_power_w);
  stat_gpu_->set(fixed0_or_nd(s.gpu_percent, "%"));
  stat_vram_->set(fixed0_or_nd(s.gpu_memory_percent, "%"));
  stat_temp_->set(fixed0_or_nd(s.gpu_temperature_c, "°C"));
  stat_power_->set(fixed0_or_nd(s.gpu_power_w, " W"));
  stat_clock_->set(fixed0_or_nd(s.gpu_clock_mhz, " MHz"));
  // Missing and empty reasons both mean "NORMAL". A longer reason is cut to 16 code points, which
  // keeps the status line short.
  std::string throttle = "NORMAL";
  if (s.gpu_throttle_reasons && !s.gpu_throttle_reasons->empty())
    throttle = common::to_upper(common::cut_codepoints(*s.gpu_throttle_reasons, 16));
  stat_throttle_->set(throttle);
  rebuild_meta();
}

// Puts counters, engine cells, test cards and phase bar back to their starting state. The GPU,
// temperature, power and clock cards are left alone, as update_live() rewrites them with each
// snapshot.
void GpuTestPanel::clear_runtime() {
  for (auto* c : charts_) c->clear();
  rounds_tree_->clear();
  mats_rounds_ = 0;
  vram_errors_ = repro_errors_ = intermittent_errors_ = 0;
  for (auto& [key, cell] : engine_cells_) {
    engine_status_[key] = std::string(kDash);
    cell->setText(QStringLiteral("  —"));
    paint_label(cell, window::FAINT, window::SURFACE);
  }
  stat_round_->set("0");
  stat_errors_->set("0", std::string(GREEN));
  for (auto* card : {stat_alloc_, stat_tested_, stat_coverage_, stat_buffers_, stat_vram_})
    card->set(std::string(kDash));
  stat_throttle_->set("NORMAL");
  // Runs after the cards above are reset, because it reads their values; earlier it would rebuild
  // the line from the previous run.
  rebuild_meta();
  phase_label_->setText(QStringLiteral("Aguardando início"));
  phase_detail_->setText(q(kDash));
  paint_phase(std::nullopt);
}

// ----- Hard Stress -----

HardStressHooks GpuTestPanel::hooks() const { return {set_profile_, ensure_duration_}; }

// Closing first means at most one menu is open at a time. Without settings there is nothing to
// edit, so no menu appears.
void GpuTestPanel::open_hard_stress_menu() {
  close_hard_stress_menu();
  if (!settings_) return;
  menu_ = new HardStressMenu(
      hs_button_, *settings_, accent(),
      [this](const HardStressOption& o) { apply_hard_stress_option(o); },
      [this](const std::string& key) { apply_hard_stress_scene(key); });
  menu_->open();
}

void GpuTestPanel::close_hard_stress_menu() {
  if (!menu_) return;
  HardStressMenu* menu = menu_;
  // The member is cleared before hide(), so a nested call made while the menu hides returns at the
  // test above. deleteLater() is needed because this also runs from the menu's own callbacks,
  // where deleting it at once would destroy an object still in use.
  menu_ = nullptr;
  menu->hide();
  menu->deleteLater();
}

void GpuTestPanel::apply_hard_stress_option(const HardStressOption& option) {
  // The namespace qualifier is required: inside the class the plain name finds this member, which
  // hides the free function that writes the settings.
  if (settings_) testpanels::apply_hard_stress_option(*settings_, option, hooks());
  sync_hard_stress_chip();
  close_hard_stress_menu();
}

void GpuTestPanel::apply_hard_stress_scene(const std::string& scene) {
  if (settings_) testpanels::apply_hard_stress_scene(*settings_, scene, hooks());
  sync_hard_stress_chip();
  close_hard_stress_menu();
  // The menu is closed and, 40 ms later, a new one is built from the changed settings, so a scene
  // choice keeps the menu in view, unlike an option choice. The call is dropped if the panel is
  // gone by then.
  QTimer::singleShot(40, this, [this] { open_hard_stress_menu(); });
}

// Redraws the button and hint from the current settings and active profile. It does not follow the
// settings by itself, so it has to be called after they change, as both apply methods do.
void GpuTestPanel::sync_hard_stress_chip() {
  HardStressChip chip;
  if (settings_) {
    chip = hard_stress_chip(*settings_, active_profile());
  } else {
    // Without settings the button shows the same off state it was created with in build_head().
    chip = {false, "Hard Stress GPU ▾", "opcional · escolha no menu"};
  }
  const std::string ground = chip.on ? window::tint(accent(), 0.18) : std::string(window::SOFT);
  const std::string_view fg = chip.on ? std::string_view(accent()) : window::TEXT;
  hs_button_->setText(q(chip.button));
  hs_button_->setProperty("kitBackground", q(ground));
  hs_button_->setStyleSheet(
      QStringLiteral("QPushButton { background: %1; color: %2; border: 0px; padding: 5px 10px; }")
          .arg(q(ground), q(fg)));
  hs_hint_->setText(q(chip.hint));
}

}  // namespace orvo::testpanels
