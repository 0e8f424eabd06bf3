/*
 * Builds the RAM tab and keeps its cards, module table and one status line current from three
 * sources: an inventory read that the constructor starts on a worker thread, live sensor samples,
 * and the RAM test's progress and summary messages. The inventory fills texts_ and modules_, which
 * later supply the closing part of several status texts and the details of a selected module. Test
 * messages are handled as JSON, the typed overloads converting first, and they raise the error
 * count through set_errors. The status line has several writers and shows whichever wrote last.
 */
#include "testpanels/memory_panel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <exception>

#include "common/numbers.h"
#include "common/text.h"
#include "inventory/ram_pair.h"
#include "runtime/ui/qt_text.h"
#include "sensors/hardware.h"
#include "testpanels/panel_threads.h"
#include "window/kit/fonts.h"
#include "window/kit/palette.h"

namespace orvo::testpanels {

using common::Json;
using runtime::ui::q;
using window::BLUE;
using window::GREEN;
using window::PURPLE;
using window::RED;
using window::YELLOW;

namespace {

// Stands for a value that has not been read, as opposed to a real zero.
constexpr const char* kDash = "—";
// The banner label's greatest width and also the width its height is worked out for; the two must
// stay equal, or the reserved height would not match the wrapped lines.
constexpr int kBannerWrap = 780;

// An unknown key gives an empty text, so callers need no check of their own.
std::string profile_summary(const std::string& key) {
  const ProfileChip* chip = find_chip(key, RAM_UI_PROFILES);
  return chip ? std::string(chip->summary) : std::string();
}

std::string percent_text(double v) { return common::format_fixed(v, 0) + "%"; }

// A count as the cards show it: the whole part of the number.
std::string whole_count(double v) { return std::to_string(static_cast<long long>(v)); }

}  // namespace

MemoryTestPanel::MemoryTestPanel(QWidget* parent,
                                 std::shared_ptr<window::SystemInventoryFacade> inventory,
                                 window::SettingsVars* settings, RamPrepHost prep,
                                 std::function<void(const std::string&)> set_profile)
    : BaseTestPanel(parent, "MEMÓRIA", std::string(window::accent_of("MEMÓRIA"))),
      set_profile_(std::move(set_profile)),
      prep_(std::move(prep)) {
  title_row("Memória RAM");

  chips_ = new ProfileChipBar(
      this, RAM_UI_PROFILES, accent(),
      [this](const std::string& key) {
        if (set_profile_) {
          set_profile_(key);
        } else {
          show_profile(key);
        }
      },
      0.18);
  free_button_ = new QPushButton(q(" Liberar memória  "), chips_);
  free_button_->setFlat(true);
  free_button_->setFont(window::kit_font(window::Face::semibold, 9));
  free_button_->setCursor(Qt::PointingHandCursor);
  free_button_->setStyleSheet(
      QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %2; padding: 4px "
                     "10px; }")
          .arg(q(window::tint(accent(), 0.16)), q(accent())));
  connect(free_button_, &QPushButton::clicked, this, [this] { open_prepare_ram(); });
  chips_->layout()->addWidget(free_button_);
  column()->addWidget(chips_);
  std::string initial = "complete";
  // Without settings, or with an empty one, the chips start on "complete". A stored key that names
  // no chip ends there too, through show_profile.
  if (settings && !settings->ram_profile_var.get().empty())
    initial = settings->ram_profile_var.get();
  show_profile(initial);

  // The order here fixes the indexes used below: groups[0] is the capacity row and groups[1] the
  // diagnosis row. Moving a card means moving its index as well, or values would land on the wrong
  // card.
  const auto groups = kpi_groups({
      {"Capacidade",
       {{"Instalada", "…", accent()},
        {"Em uso", kDash, std::string(RED)},
        {"Módulos", "…", std::string(PURPLE)}}},
      {"Diagnóstico",
       {{"Cobertura", kDash, accent()},
        {"Passes", "0", std::string(BLUE)},
        {"Erros", "0", std::string(GREEN)}}},
  });
  for (const auto& g : groups) cards_.insert(cards_.end(), g.begin(), g.end());
  installed_ = groups[0][0];
  in_use_ = groups[0][1];
  modules_card_ = groups[0][2];
  coverage_ = groups[1][0];
  passes_ = groups[1][1];
  errors_ = groups[1][2];
  meta_ = meta_line("Lendo SPD dos módulos…");

  // The outer widget carries the 8 px gap below the banner, so hiding it removes the gap together
  // with the frame.
  banner_wrap_ = new QWidget(this);
  auto* wrap_box = new QVBoxLayout(banner_wrap_);
  wrap_box->setContentsMargins(0, 0, 0, 8);
  auto* banner = new QFrame(banner_wrap_);
  // The name limits the style to this frame. A plain QFrame selector would also match the label
  // inside, since QLabel derives from QFrame.
  banner->setObjectName(QStringLiteral("ramBanner"));
  banner->setStyleSheet(QStringLiteral("QFrame#ramBanner { background: %1; border: 1px solid %2; }")
                            .arg(q(window::tint(YELLOW)), q(YELLOW)));
  auto* banner_box = new QVBoxLayout(banner);
  banner_box->setContentsMargins(10, 8, 10, 8);
  banner_label_ = new QLabel(banner);
  banner_label_->setFont(window::kit_font(window::Face::semibold, 9));
  banner_label_->setWordWrap(true);
  banner_label_->setMaximumWidth(kBannerWrap);
  banner_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  banner_label_->setStyleSheet(
      QStringLiteral("color: #92400E; background: transparent; border: "
                     "0px;"));
  banner_box->addWidget(banner_label_);
  wrap_box->addWidget(banner);
  column()->addWidget(banner_wrap_);
  banner_wrap_->hide();

  // Must come before the read is started: its outcome writes to the module table and the detail
  // grid, which are made here.
  build_body();

  // The facade caches the summary for the process; the first read may take seconds.
  QPointer<MemoryTestPanel> self(this);
  // The job itself only reads and touches no widget; the function it returns does the painting on
  // the UI thread. Every way out of the read returns such a function, so the "Lendo SPD" text is
  // replaced on failure too. The captured shared pointer keeps the facade alive while the read
  // runs.
  run_panel_job("RamSpdLoad", this, [inventory, self]() -> std::function<void()> {
    try {
      inventory::RamSummary summary = inventory->read_ram();
      return [self, summary = std::move(summary)] { self->apply_inventory(summary); };
    } catch (const std::exception& e) {
      return [self, error = std::string(e.what())] { self->apply_inventory_failure(error); };
    } catch (...) {
      return [self] { self->apply_inventory_failure("erro desconhecido"); };
    }
  });
}

void MemoryTestPanel::build_body() {
  auto* body = new QWidget(this);
  auto* row = new QHBoxLayout(body);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);

  auto* left = new QWidget(body);
  auto* left_col = new QVBoxLayout(left);
  left_col->setContentsMargins(0, 0, 0, 0);
  left_col->setSpacing(10);
  auto* modules_card = window::accent_card(left, "MÓDULOS FÍSICOS", accent(),
                                           std::string(window::glyph_of("MEMÓRIA")));
  module_table_ = new ModuleTable(modules_card->body());
  auto* table_box = new QVBoxLayout(modules_card->body());
  table_box->setContentsMargins(0, 0, 0, 0);
  table_box->addWidget(module_table_, 1);
  export_tree("module_table", module_table_);
  connect(module_table_, &QTreeWidget::itemSelectionChanged, this, [this] {
    const auto selected = module_table_->selectedItems();
    // Clearing the selection, as a refill of the table may do, leaves the last details in place.
    if (selected.isEmpty()) return;
    const int index = module_table_->indexOfTopLevelItem(selected.first());
    if (index >= 0) show_module(static_cast<std::size_t>(index));
  });
  // The table takes the spare height, so a fifth module is not cut in half.
  left_col->addWidget(modules_card, 1);

  usage_chart_ =
      new window::LiveChart(left, "UTILIZAÇÃO RAM", compact_chart("%", accent(), 100, 140));
  left_col->addWidget(usage_chart_);
  row->addWidget(left, 1);

  auto* right = new QWidget(body);
  right->setFixedWidth(300);
  auto* right_col = new QVBoxLayout(right);
  right_col->setContentsMargins(0, 0, 0, 0);
  auto* detail_card = window::accent_card(right, "DETALHES DO MÓDULO", accent(), "▤");
  detail_ = new window::SpecGrid(detail_card->body(), 200);
  auto* detail_box = new QVBoxLayout(detail_card->body());
  detail_box->setContentsMargins(0, 0, 0, 0);
  detail_box->addWidget(detail_);
  detail_box->addStretch(1);
  export_spec("detail", detail_);
  right_col->addWidget(detail_card, 1);
  row->addWidget(right);
  column()->addWidget(body, 1);
}

// Finds a card by its exact caption, such as "Passes", and returns null when there is none.
window::StatCard* MemoryTestPanel::card(const std::string& caption) const {
  for (auto* c : cards_) {
    if (c->caption() == caption) return c;
  }
  return nullptr;
}

// Starts from the chip already active, or "complete" when none is, and moves only to a key that
// find_chip knows. With "hunt" active, an unknown key keeps "hunt". A summary passed in is shown
// even when the key was refused.
void MemoryTestPanel::show_profile(const std::string& key,
                                   const std::optional<std::string>& summary) {
  std::string active = chips_->active().empty() ? "complete" : chips_->active();
  if (find_chip(key, RAM_UI_PROFILES)) active = key;
  chips_->set_active(active, summary ? *summary : profile_summary(active));
}

// An empty text hides the banner; that is how callers withdraw an earlier warning.
void MemoryTestPanel::show_banner(const std::string& text) {
  banner_shown_ = !text.empty();
  banner_label_->setText(q(text));
  // A wrapped label does not claim its lines' height from the layout; a short window would cut
  // the warning's second line off.
  banner_label_->setMinimumHeight(banner_label_->heightForWidth(kBannerWrap));
  banner_wrap_->setVisible(banner_shown_);
}

// Only the cards, the status line and the banner change. texts_ and modules_ keep what they held,
// so later status texts still end with meta_base() of those.
void MemoryTestPanel::apply_inventory_failure(const std::string& error) {
  meta_->setText(q("SPD indisponível — " + error));
  installed_->set(kDash);
  modules_card_->set(kDash);
  show_banner("");
}

void MemoryTestPanel::apply_inventory(const inventory::RamSummary& summary) {
  // texts_ and modules_ are replaced before anything is painted, because meta_base() and
  // show_module read them. A selection change during the refill below then finds the new modules.
  texts_ = ram_texts(summary);
  modules_ = summary.modules;
  const bool unknown = modules_.empty();
  installed_->set(texts_.total_gb > 0 ? common::format_fixed(texts_.total_gb, 0) + " GB"
                                      : std::string(kDash));
  modules_card_->set(unknown ? std::string("N/D") : std::to_string(modules_.size()));

  std::string meta = meta_base();
  if (unknown) {
    // No module was read: the total is the system's, and the slots are not known.
    meta =
        (texts_.total_gb > 0 ? common::format_fixed(texts_.total_gb, 0) + " GB (total do sistema)"
                             : std::string("Total N/D")) +
        " · módulos desconhecidos" +
        (summary.modules_unavailable ? " — " + *summary.modules_unavailable : std::string());
  }
  // Both warnings are added to whichever status text was chosen above, and both can appear
  // together. Only differing capacities also raise the banner; mixed makers or part numbers stay
  // in the status line.
  if (mixed_modules(modules_)) meta += " · módulos mistos (fabricante/PN)";
  const auto asymmetric = inventory::asymmetric_ram_capacities(modules_);
  if (asymmetric) meta += " · capacidades diferentes (" + asymmetric->sizes_txt + ")";
  meta_->setText(q(meta));
  show_banner(asymmetric ? inventory::asymmetric_pair_banner_text(asymmetric) : "");

  std::vector<std::vector<std::string>> rows;
  rows.reserve(modules_.size());
  // One row per module in the same order, since a selected row's index is used directly as an
  // index into modules_.
  for (const auto& m : modules_) rows.push_back(module_row(m));
  module_table_->set_rows(rows);
  detail_->reset();
  if (!modules_.empty()) show_module(0);
}

// An index past the end is ignored. The grid is emptied first because add() appends, and the
// previous module's rows would otherwise remain.
void MemoryTestPanel::show_module(std::size_t index) {
  if (index >= modules_.size()) return;
  detail_->reset();
  for (const auto& r : module_detail_rows(modules_[index])) detail_->add(r.key, r.caption, r.value);
}

// Always paints red: the callers only pass counts of one or more. The return to green is left to
// clear_runtime.
void MemoryTestPanel::set_errors(int count) {
  ram_errors_ = count;
  errors_->set(std::to_string(count), std::string(RED));
}

// Resets what a test run produced and the usage curve. The inventory, the memory in use, the
// profile and the status line stay as they are.
void MemoryTestPanel::clear_runtime() {
  usage_chart_->clear();
  ram_errors_ = 0;
  coverage_->set(kDash);
  passes_->set("0");
  errors_->set("0", std::string(GREEN));
}

void MemoryTestPanel::apply_ram_progress(const Json& p) {
  if (!p.is_object()) return;
  // A message may carry only some of the fields; a missing one leaves its card showing the earlier
  // value.
  if (const auto cov = common::get_number(p, "coverage_percent"))
    coverage_->set(percent_text(*cov));
  // The first of the two that holds a number wins; the other is not looked at.
  for (const char* k : {"passes", "pass"}) {
    if (const auto n = common::get_number(p, k)) {
      passes_->set(whole_count(*n));
      break;
    }
  }
  std::optional<std::string> label = common::get_nonempty_string(p, "pattern_label");
  if (!label) label = common::get_nonempty_string(p, "pattern");
  if (label) {
    meta_->setText(q("padrão " + common::cut_codepoints(*label, 24) + " · " + meta_base()));
  }
  // Several workers report here: each fault message counts once, and a worker's own running
  // total only ever raises the count.
  if (common::get_string(p, "phase") == "fault") set_errors(ram_errors_ + 1);
  // Compared after the fault was counted, so one message is not counted twice. With 3 errors so
  // far, a fault message reporting 4 first makes 4 and then changes nothing; one reporting 7 ends
  // at 7, and one reporting 2 stays at 4.
  if (const auto errors = common::get_int(p, "errors"); errors && *errors > ram_errors_) {
    set_errors(static_cast<int>(*errors));
  }
}

// Goes through JSON so that typed and raw messages follow the same rules.
void MemoryTestPanel::apply_ram_progress(const engines::RamProgress& p) {
  apply_ram_progress(engines::to_json(p));
}

void MemoryTestPanel::apply_ram_summary(const Json& s) {
  if (!s.is_object()) return;
  if (const auto cov = common::get_number(s, "coverage_percent"))
    coverage_->set(percent_text(*cov));
  if (const auto n = common::get_number(s, "passes")) passes_->set(whole_count(*n));
  const Json* faults = common::get_array(s, "faults");
  if (!faults || faults->empty()) return;
  // The larger figure wins, so the summary never lowers the live count: 5 counted and 3 listed
  // stays 5. An empty or absent list has already returned above and leaves count and colour alone.
  set_errors(std::max<int>(ram_errors_, static_cast<int>(faults->size())));
  const Json& last = faults->back();
  if (!last.is_object()) return;
  const std::string pattern = common::get_nonempty_string(last, "pattern").value_or("?");
  // The readable offset is preferred to the address. A fault with only the address "0x10" reads
  // "FALHA ? @ 0x10".
  std::optional<std::string> where = common::get_nonempty_string(last, "offset_readable");
  if (!where) where = common::get_nonempty_string(last, "address");
  meta_->setText(q("FALHA " + pattern + " @ " + where.value_or("?")));
}

void MemoryTestPanel::apply_ram_summary(const engines::RamRunSummary& s) {
  apply_ram_summary(engines::to_json(s));
}

void MemoryTestPanel::update_live(const sensors::Snapshot& snap,
                                  const window::LiveExtra* /*extra*/) {
  usage_chart_->push(snap.memory_percent);
  const std::string used = common::format_fixed(snap.memory_used_gb, 1) + " GB";
  in_use_->set(used);
  // Runs on each sample, so it replaces the pattern or fault text a test message put there before.
  meta_->setText(
      q("em uso " + used + " (" + percent_text(snap.memory_percent) + ") · " + meta_base()));
}

RamPrepPopup* MemoryTestPanel::open_prepare_ram() {
  // Works on a copy, so prep_ keeps only what the constructor was given. Each missing callback is
  // filled in separately, which lets a caller supply one and take the other from ram_prep_host_of.
  RamPrepHost host = prep_;
  if (!host.read_snapshot || !host.terminate) {
    const RamPrepHost real = ram_prep_host_of(this);
    if (!host.read_snapshot) host.read_snapshot = real.read_snapshot;
    if (!host.terminate) host.terminate = real.terminate;
  }
  auto* popup = new RamPrepPopup(this, std::move(host), accent());
  popup->move(mapToGlobal(QPoint(40, 40)));
  popup->show();
  return popup;
}

}  // namespace orvo::testpanels
