/*
 * Shows the physical drives with their SMART values, the BitLocker state, benchmark figures and
 * the firmware self-test. The first show loads drives, volumes and BitLocker entries; selecting a
 * table row then fills the details, cards and banner and re-reads that drive's logs. Slow reads go
 * through run_panel_job: the job works on copies of its source and drive and returns a closure,
 * which does the widget work. The device list is replaced whole, not edited, and table rows are
 * matched to it by position, so list and table must change together.
 */
#include "testpanels/storage_panel.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>
#include <exception>

#include "common/text.h"
#include "diskevents/bitlocker_status.h"
#include "diskevents/bitlocker_status_os.h"
#include "diskevents/records/benchmark_volume.h"
#include "diskevents/scratch.h"
#include "diskevents/smart_logs.h"
#include "diskevents/smart_selftest.h"
#include "diskevents/storage.h"
#include "diskevents/volume_benchmark.h"
#include "runtime/ui/qt_text.h"
#include "testpanels/panel_tables.h"
#include "testpanels/panel_threads.h"
#include "window/kit/fonts.h"
#include "window/kit/palette.h"
#include "window/kit/style.h"

namespace orvo::testpanels {

using common::Json;
using diskevents::BitLockerVolume;
using runtime::ui::q;

namespace {

constexpr const char* kDash = "—";

constexpr std::array<TableColumn, 7> kDiskColumns{{
    {"disk", "Disco", 52, Align::centre},
    {"model", "Modelo", 230, Align::left, true},
    {"type", "Tipo", 62, Align::centre},
    {"interface", "Interface", 70, Align::centre},
    {"capacity", "Capacidade", 82, Align::centre},
    {"endurance", "Endur.", 72, Align::centre},
    {"temp", "Temp.", 58, Align::centre},
}};

// Callers pass std::current_exception() from a catch (...) block, so a thrown value of another
// type than std::exception still ends up as text for a label.
std::string failure_text(const std::exception_ptr& e) {
  return common::exception_text(e, "erro desconhecido");
}

void paint_button(QLabel* button, std::string_view fg, std::string_view bg) {
  button->setStyleSheet(
      QStringLiteral("QLabel { color: %1; background: %2; padding: 4px 8px; }").arg(q(fg), q(bg)));
}

// Appends to what the grid already holds. Callers that replace the content reset the grid first;
// show_disk relies on appending to put the BitLocker rows under the drive's own.
void fill_grid(window::SpecGrid* grid, const std::vector<DetailRow>& rows) {
  for (const auto& r : rows) grid->add(r.key, r.caption, r.value);
}

}  // namespace

// Binds the sources to the real system calls. Drives, volumes, logs and self-test outcomes are
// turned into Json here, so the rest of the panel handles one format; BitLocker entries keep their
// own type until get_bitlocker_data converts them.
StorageSources StorageSources::system() {
  StorageSources s;
  s.list_devices = [] { return diskevents::devices_as_dicts(diskevents::list_storage_devices()); };
  s.list_volumes = [] {
    std::vector<Json> out;
    for (const auto& v : diskevents::list_benchmark_volumes()) out.push_back(to_json(v));
    return out;
  };
  s.list_bitlocker = [](const std::optional<std::vector<std::string>>& roots) {
    return diskevents::list_bitlocker_volumes(roots);
  };
  s.read_logs = [](const Json& drive) {
    return to_json(diskevents::read_smart_diagnostic_logs(drive));
  };
  s.run_short = [](const Json& drive) {
    return to_json(diskevents::run_firmware_self_test(drive, "short"));
  };
  s.abort = [](const Json& drive) { return to_json(diskevents::abort_firmware_self_test(drive)); };
  s.is_admin = [] { return diskevents::process_is_admin(); };
  return s;
}

ClickText::ClickText(const std::string& text, QWidget* parent, std::function<void()> on_click)
    : QLabel(q(text), parent), on_click_(std::move(on_click)) {
  setCursor(Qt::PointingHandCursor);
}

// Acts on the press, not the release, and on the left button alone. An empty on_click is allowed
// and makes the label inert.
void ClickText::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && on_click_) on_click_();
  QLabel::mousePressEvent(event);
}

// settings may be null, and the users of settings_ check for that. devices_ starts as an empty
// list instead of a null pointer, so devices() can be dereferenced before the first load.
StorageTestPanel::StorageTestPanel(QWidget* parent, window::SettingsVars* settings,
                                   StorageSources sources)
    : BaseTestPanel(parent, "ARMAZENAMENTO", std::string(window::accent_of("ARMAZENAMENTO"))),
      settings_(settings),
      sources_(std::move(sources)),
      devices_(std::make_shared<const std::vector<Json>>()) {
  title_row("Armazenamento");

  auto* bar = new QWidget(this);
  auto* bar_row = new QHBoxLayout(bar);
  bar_row->setContentsMargins(0, 0, 0, 8);
  bar_row->setSpacing(6);
  bar_row->addWidget(window::kit_label(bar, "Perfil", window::Face::semibold, 8, window::MUTED));
  for (std::string_view k : STORAGE_PROFILE_ORDER) {
    const std::string key(k);
    std::string text = storage_profile_label(key);
    // A profile without a label shows its key. The lambda copies the key because the loop's string
    // ends with each round.
    auto* chip = new ClickText(text.empty() ? key : text, bar, [this, key] { on_chip(key); });
    chip->setFont(window::kit_font(window::Face::semibold, 8));
    chips_[key] = chip;
    bar_row->addWidget(chip);
  }
  chip_summary_ = window::kit_label(bar, "", window::Face::ui, 8, window::MUTED);
  bar_row->addWidget(chip_summary_);
  bar_row->addStretch(1);
  column()->addWidget(bar);

  const auto groups = kpi_groups({
      {"SAÚDE SMART",
       {{"Endurance SSD", kDash, std::string(window::GREEN)},
        {"Temp. SSD", kDash, std::string(window::YELLOW)},
        {"Horas ligado", kDash, std::string(window::PURPLE)},
        {"Erros mídia", kDash, std::string(window::RED)}}},
      {"SOB CARGA",
       {{"BitLocker", kDash, std::string(window::YELLOW)},
        {"Fila IOPS", kDash, accent()},
        {"Latência p99", kDash, std::string(window::YELLOW)},
        {"Benchmark", "PRONTO", std::string(window::BLUE)}}},
  });
  // Flattened for card(), which searches the cards by caption.
  for (const auto& g : groups) cards_.insert(cards_.end(), g.begin(), g.end());
  // The indexes follow the order of the table above: moving a card there without changing its
  // index here would send values to the wrong card.
  stat_health_ = groups[0][0];
  stat_temp_ = groups[0][1];
  stat_hours_ = groups[0][2];
  stat_errors_ = groups[0][3];
  stat_bitlocker_ = groups[1][0];
  stat_iops_ = groups[1][1];
  stat_lat_ = groups[1][2];
  stat_status_ = groups[1][3];
  meta_ = meta_line("SMART · aguardando unidades");

  bitlocker_banner_ = new QFrame(this);
  // The style sheet's rule finds the frame by this name. QLabel is a QFrame too, so a plain QFrame
  // rule would also draw the border around each label inside the banner.
  bitlocker_banner_->setObjectName(QStringLiteral("bitlockerBanner"));
  auto* banner_row = new QHBoxLayout(bitlocker_banner_);
  banner_row->setContentsMargins(10, 6, 10, 6);
  banner_row->setSpacing(8);
  bitlocker_icon_ = window::kit_label(bitlocker_banner_, "🔓", window::Face::ui, 12, window::MUTED);
  bitlocker_text_ = window::kit_label(bitlocker_banner_, "BitLocker: consultando…",
                                      window::Face::semibold, 9, window::TEXT);
  bitlocker_hint_ = window::kit_label(bitlocker_banner_, "", window::Face::ui, 8, window::MUTED);
  banner_row->addWidget(bitlocker_icon_);
  banner_row->addWidget(bitlocker_text_, 1);
  banner_row->addWidget(bitlocker_hint_);
  bitlocker_banner_->setStyleSheet(
      QStringLiteral("QFrame#bitlockerBanner { background: %1; border: 1px solid %2; }")
          .arg(q(window::SOFT), q(window::BORDER)));
  auto* banner_wrap = new QWidget(this);
  auto* wrap_box = new QVBoxLayout(banner_wrap);
  wrap_box->setContentsMargins(0, 0, 0, 8);
  wrap_box->addWidget(bitlocker_banner_);
  column()->addWidget(banner_wrap);

  build_body();
  // A saved profile wins over this default. If its key is unknown, show_profile leaves
  // active_profile_ as it was.
  std::string initial = "complete";
  if (settings_ && !settings_->storage_profile_var.get().empty()) {
    initial = settings_->storage_profile_var.get();
  }
  show_profile(initial);
}

// Creates the table, chooser and grids that the other methods write to without a null check, so it
// has to run within the constructor, before a load or a click can reach them.
void StorageTestPanel::build_body() {
  // The drive details and both grids need more height than the window leaves below the banner:
  // the body scrolls rather than squeezing the rows into one another.
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  auto* body = new QWidget(scroll);
  body->setAutoFillBackground(false);
  auto* row = new QHBoxLayout(body);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);

  auto* left = new QWidget(body);
  auto* left_col = new QVBoxLayout(left);
  left_col->setContentsMargins(0, 0, 0, 0);
  left_col->setSpacing(10);
  auto* drives = window::accent_card(left, "UNIDADES FÍSICAS / SMART", accent(),
                                     std::string(window::glyph_of("ARMAZENAMENTO")));
  disk_table_ = new ThemedTable(drives->body(), kDiskColumns, 6);
  disk_table_->setMaximumHeight(disk_table_->minimumHeight());  // six rows, however tall the row
  auto* drives_box = new QVBoxLayout(drives->body());
  drives_box->setContentsMargins(0, 0, 0, 0);
  drives_box->addWidget(disk_table_);
  // The signal also follows a selection made by code, which is how a load shows its first drive
  // without a click.
  connect(disk_table_, &QTreeWidget::itemSelectionChanged, this, [this] { on_disk_select(); });
  left_col->addWidget(drives);

  auto* bench = window::accent_card(left, "BENCHMARK / FILA NVMe", accent(), "▶");
  auto* bench_box = new QVBoxLayout(bench->body());
  bench_box->setContentsMargins(0, 0, 0, 0);
  auto* chooser_row = new QHBoxLayout();
  chooser_row->addWidget(
      window::kit_label(bench->body(), "Volume gravável", window::Face::ui, 8, window::MUTED));
  volume_combo_ = new QComboBox(bench->body());
  volume_combo_->setEditable(false);
  volume_combo_->setMinimumContentsLength(34);
  volume_combo_->setFont(window::kit_font(window::Face::ui, 9));
  // activated reports the user's choice and not setCurrentIndex, so code that changes the entry
  // must call on_volume_selected itself, as apply_storage does.
  connect(volume_combo_, &QComboBox::activated, this, [this](int) { on_volume_selected(); });
  chooser_row->addWidget(volume_combo_);
  chooser_row->addStretch(1);
  bench_box->addLayout(chooser_row);
  bench_values_ = new window::SpecGrid(bench->body());
  for (const auto& [key, caption] :
       std::vector<std::pair<const char*, const char*>>{{"seq_write", "Gravação sequencial"},
                                                        {"seq_read", "Leitura sequencial"},
                                                        {"rand_write", "Gravação aleatória 4K"},
                                                        {"rand_read", "Leitura aleatória 4K"},
                                                        {"verify", "Verify / SMART delta"},
                                                        {"fwtest", "Self-test firmware"},
                                                        {"queue", "Fila NVMe (Completo)"},
                                                        {"tested", "Dados de teste"}}) {
    // These rows stay for the panel's life and are updated by key, so a key changed here must
    // change in set_benchmark_result and on_fw_short too. details_ and fw_log_ work differently:
    // they are reset and filled anew.
    bench_values_->add(key, caption, kDash);
  }
  bench_box->addWidget(bench_values_);
  left_col->addWidget(bench);
  left_col->addStretch(1);
  export_tree("disk_table", disk_table_);
  export_spec("bench_values", bench_values_);
  row->addWidget(left, 1);

  auto* right = new QWidget(body);
  right->setFixedWidth(320);
  auto* right_col = new QVBoxLayout(right);
  right_col->setContentsMargins(0, 0, 0, 0);
  right_col->setSpacing(10);
  auto* smart = window::accent_card(right, "DETALHES SMART", accent(), "≣");
  details_ = new window::SpecGrid(smart->body(), 200);
  details_->add("status", "Coleta", "aguardando…");
  auto* smart_box = new QVBoxLayout(smart->body());
  smart_box->setContentsMargins(0, 0, 0, 0);
  smart_box->addWidget(details_);
  export_spec("details", details_);
  right_col->addWidget(smart, 1);

  auto* fw = window::accent_card(right, "TESTE DO FIRMWARE / LOGS", accent(), "⚙");
  auto* fw_box = new QVBoxLayout(fw->body());
  fw_box->setContentsMargins(0, 0, 0, 0);
  auto* note =
      window::kit_label(fw->body(), "O disco testa a si mesmo. Não apaga arquivos do cliente.",
                        window::Face::ui, 8, window::MUTED);
  note->setWordWrap(true);
  // The column is fixed at 320 pixels; wrapping the text at 280 leaves 40 for the card's own
  // edges.
  note->setMaximumWidth(280);
  fw_box->addWidget(note);
  // The start button on a row of its own: beside the other two the card's width cut its text.
  auto* start_row = new QHBoxLayout();
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(4);
  auto add_button = [&](QHBoxLayout* to, const std::string& text, std::function<void()> run,
                        std::string_view fg, const std::string& bg) {
    auto* b = new ClickText(text, fw->body(), std::move(run));
    b->setFont(window::kit_font(window::Face::semibold, 8));
    paint_button(b, fg, bg);
    // Applies the style sheet now, so that the size hint on the next line counts the font and the
    // 8-pixel side padding. Measured before that, the minimum width could come out too small and
    // cut the text.
    b->ensurePolished();
    b->setMinimumWidth(b->sizeHint().width());
    to->addWidget(b);
  };
  add_button(
      start_row, "Rodar Short (~2 min)", [this] { on_fw_short(); }, accent(),
      window::tint(accent(), 0.18));
  start_row->addStretch(1);
  add_button(
      buttons, "Cancelar", [this] { on_fw_abort(); }, window::TEXT, std::string(window::SOFT));
  add_button(
      buttons, "Atualizar logs", [this] { refresh_smart_logs(false); }, window::TEXT,
      std::string(window::SOFT));
  buttons->addStretch(1);
  fw_box->addLayout(start_row);
  fw_box->addLayout(buttons);
  fw_status_ =
      window::kit_label(fw->body(), "Selecione um disco e rode o Short, ou use Completo/Caça.",
                        window::Face::ui, 8, window::TEXT);
  fw_status_->setWordWrap(true);
  fw_status_->setMaximumWidth(280);
  fw_box->addWidget(fw_status_);
  fw_log_ = new window::SpecGrid(fw->body(), 180);
  fw_log_->add("resumo", "Resumo", kDash);
  fw_log_->add("atual", "Agora", kDash);
  fw_log_->add("ultimo", "Último self-test", kDash);
  fw_log_->add("erros", "Log de erros", kDash);
  fw_box->addWidget(fw_log_);
  export_spec("fw_log", fw_log_);
  right_col->addWidget(fw);
  row->addWidget(right);
  // Handed over once its layout is in place, since the scroll area sizes the body from it; from
  // here on the scroll area owns the body.
  scroll->setWidget(body);
  column()->addWidget(scroll, 1);
}

// Returns null for a key without a chip, so callers must check.
QLabel* StorageTestPanel::chip(const std::string& key) const {
  const auto it = chips_.find(key);
  return it == chips_.end() ? nullptr : it->second;
}

window::StatCard* StorageTestPanel::card(const std::string& caption) const {
  for (auto* c : cards_) {
    if (c->caption() == caption) return c;
  }
  return nullptr;
}

// An unknown key leaves active_profile_ alone, and the repaint then lights the same chip as
// before. The settings are not written here; on_chip does that first.
void StorageTestPanel::show_profile(const std::string& key, const std::string& summary) {
  for (const auto& p : diskevents::STORAGE_PROFILES) {
    if (p.key == key) active_profile_ = key;
  }
  for (const auto& [k, c] : chips_) {
    const bool on = k == active_profile_;
    c->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; padding: 4px 10px; }")
                         .arg(q(on ? accent() : std::string(window::TEXT)),
                              q(on ? window::tint(accent(), 0.18) : std::string(window::SOFT))));
  }
  chip_summary_->setText(q(summary));
}

void StorageTestPanel::on_chip(const std::string& key) {
  if (settings_) {
    settings_->storage_profile_var.set(key);
    for (const auto& p : diskevents::STORAGE_PROFILES) {
      // The test size follows the profile only when the profile names one: a size of 0 leaves the
      // user's own setting untouched.
      if (p.key == key && p.size_mb > 0) {
        settings_->storage_size_var.set(static_cast<int>(p.size_mb));
      }
    }
  }
  show_profile(key);
}

// The settings win over the painted chip, so a profile changed elsewhere counts even before the
// chips are repainted. Without settings, or with an empty value, the lit chip decides.
std::optional<std::string> StorageTestPanel::selected_profile() const {
  if (settings_ && !settings_->storage_profile_var.get().empty()) {
    return settings_->storage_profile_var.get();
  }
  return active_profile_;
}

// Finds the volume by building each label again and comparing it with the text shown. The labels
// depend on the BitLocker state, so volumes_, bitlocker_ and the chooser must come from the same
// load, or no label matches.
std::optional<std::string> StorageTestPanel::selected_volume() const {
  // With no current entry, the placeholder may still hold the text that apply_storage kept there.
  const std::string text = volume_combo_->currentIndex() >= 0
                               ? volume_combo_->currentText().toStdString()
                               : volume_combo_->placeholderText().toStdString();
  if (text.empty()) return std::nullopt;
  for (const auto& v : volumes_) {
    const auto root = volume_root(v);
    if (volume_label(v, bitlocker_for_root(root, bitlocker_)) != text) continue;
    // A matching volume without a root counts as no choice; it must not fall through to the guess
    // from the text below.
    if (!root || root->empty()) return std::nullopt;
    return root;
  }
  // No label matched, so the text up to the first space is taken as the root: "D: Dados" gives
  // "D:". Without a space, find returns npos and substr keeps the whole text.
  return text.substr(0, text.find(' '));
}

// Resets the cards tied to a run and the BitLocker card. The four SMART cards and the grids keep
// the last drive's values.
void StorageTestPanel::clear_runtime() {
  stat_status_->set("PRONTO");
  stat_iops_->set(kDash);
  stat_lat_->set(kDash);
  stat_bitlocker_->set(kDash, std::string(window::MUTED));
}

void StorageTestPanel::on_show() {
  if (storage_loaded_) return;
  // Set before the job starts, so that leaving the tab and coming back during the load does not
  // start a second one. It stays set when the load fails.
  storage_loaded_ = true;
  QPointer<StorageTestPanel> self(this);
  // The job gets its own copy of the sources, so it does not read the panel's members while it
  // runs.
  const StorageSources sources = sources_;
  run_panel_job("StorageLoad", this, [self, sources]() -> std::function<void()> {
    try {
      auto devices = sources.list_devices();
      auto volumes = sources.list_volumes();
      // The volumes are read first because their roots narrow the BitLocker query. When none has a
      // usable root, the query gets nullopt and not an empty list.
      std::vector<std::string> roots;
      for (const auto& v : volumes) {
        if (auto r = volume_root(v); r && !r->empty()) roots.push_back(*r);
      }
      auto bitlocker = sources.list_bitlocker(
          roots.empty() ? std::nullopt : std::optional<std::vector<std::string>>(roots));
      return [self, devices = std::move(devices), volumes = std::move(volumes),
              bitlocker = std::move(bitlocker)]() mutable {
        self->apply_storage(std::move(devices), std::move(volumes), std::move(bitlocker));
      };
    } catch (...) {
      // The text is taken here, inside the catch, because the exception is no longer current when
      // the closure runs. One failing read discards the results of the others.
      return [self, error = failure_text(std::current_exception())] {
        self->show_storage_error(error);
      };
    }
  });
}

// The returned pointer keeps its list alive and unchanged even if a newer one is stored meanwhile.
// Take it once per operation, so that a bounds check and the access after it see the same list.
std::shared_ptr<const std::vector<Json>> StorageTestPanel::devices() const {
  return devices_.load();
}

std::vector<Json> StorageTestPanel::get_devices_data() const {
  std::vector<Json> out;
  for (const auto& d : *devices()) {
    // Entries that are not objects are dropped, so positions in this result may differ from the
    // table's rows.
    if (d.is_object()) out.push_back(d);
  }
  return out;
}

std::vector<Json> StorageTestPanel::get_bitlocker_data() const {
  std::vector<Json> out;
  for (const auto& v : bitlocker_) out.push_back(to_json(v));
  return out;
}

// Signals stay blocked because clearing would otherwise run on_disk_select in the middle of the
// refill. No row is selected for the caller, who must do that afterwards. The cells use
// bitlocker_, which has to be up to date by then.
void StorageTestPanel::fill_table(const std::vector<Json>& devices) {
  QSignalBlocker quiet(disk_table_);
  disk_table_->clear();
  for (std::size_t i = 0; i < devices.size(); ++i) {
    disk_table_->add_row(disk_row(devices[i], i, bitlocker_));
  }
}

// The order matters: the list and the BitLocker entries are stored before the table and chooser
// are filled, since rows and labels are built from them and the selection handler reads them back.
void StorageTestPanel::apply_storage(std::vector<Json> devices, std::vector<Json> volumes,
                                     std::optional<BitLockerList> bitlocker) {
  auto list = std::make_shared<const std::vector<Json>>(std::move(devices));
  devices_.store(list);
  volumes_ = std::move(volumes);
  // From here on, a query without an answer and one that found nothing look the same.
  bitlocker_ = bitlocker ? std::move(*bitlocker) : BitLockerList{};
  fill_table(*list);

  if (!volumes_.empty()) {
    QSignalBlocker quiet(volume_combo_);
    volume_combo_->clear();
    for (const auto& v : volumes_) {
      volume_combo_->addItem(q(volume_label(v, bitlocker_for_root(volume_root(v), bitlocker_))));
    }
    volume_combo_->setCurrentIndex(0);
  } else if (volume_combo_->currentIndex() >= 0) {
    // No choices: the chooser keeps the text it showed.
    const QString kept = volume_combo_->currentText();
    QSignalBlocker quiet(volume_combo_);
    volume_combo_->clear();
    volume_combo_->setPlaceholderText(kept);
  }

  // Comes after the chooser is filled, because selecting a row runs show_disk, which looks up the
  // BitLocker entry of the chosen volume.
  if (!list->empty()) {
    disk_table_->setCurrentItem(disk_table_->topLevelItem(0));  // runs on_disk_select
  } else {
    show_storage_error("Nenhuma unidade física foi enumerada.");
  }
  // Filling the chooser does not raise activated, so the banner is painted by hand. Coming last,
  // this makes the banner describe the chosen volume and not the drive that was just selected.
  on_volume_selected();
}

// Swaps in fresh SMART values while keeping the user's row. Anything but a non-empty array is
// ignored, so a reading without drives does not empty the table.
void StorageTestPanel::apply_smart_live(const Json& devices) {
  if (!devices.is_array() || devices.empty()) return;
  auto list = std::make_shared<const std::vector<Json>>(devices.get<std::vector<Json>>());
  int position = 0;
  // Read before fill_table clears the selection. Without one, or if the item is not found (-1),
  // the first row is used.
  if (const auto selected = disk_table_->selectedItems(); !selected.isEmpty()) {
    position = std::max(0, disk_table_->indexOfTopLevelItem(selected.first()));
  }
  devices_.store(list);
  fill_table(*list);
  // The list may have shrunk: row 2 of three drives becomes min(2, 1) = 1 when two are left. The
  // check at the top ensures at least one drive, so the result is not negative.
  position = std::min(position, static_cast<int>(list->size()) - 1);
  // fill_table kept its signals back, so this selection is what refreshes the details, and it also
  // starts a background read of the logs.
  disk_table_->setCurrentItem(disk_table_->topLevelItem(position));
}

void StorageTestPanel::on_disk_select() {
  const auto selected = disk_table_->selectedItems();
  // Losing the selection raises the same signal; the details of the last drive then stay on
  // screen.
  if (selected.isEmpty()) return;
  const int position = disk_table_->indexOfTopLevelItem(selected.first());
  const auto list = devices();
  if (position < 0 || static_cast<std::size_t>(position) >= list->size()) return;
  show_disk((*list)[static_cast<std::size_t>(position)]);
  // Read in the background, so a self-test message in fw_status_ is not overwritten by the reading
  // notice.
  refresh_smart_logs(true);
}

// With no row selected the first drive stands in, so the firmware buttons work without a click.
// The result is empty when there are no drives or when the selected row has no counterpart in the
// list.
std::optional<Json> StorageTestPanel::selected_disk() const {
  const auto list = devices();
  const auto selected = disk_table_->selectedItems();
  if (selected.isEmpty()) {
    if (list->empty()) return std::nullopt;
    return list->front();
  }
  const int position = disk_table_->indexOfTopLevelItem(selected.first());
  if (position < 0 || static_cast<std::size_t>(position) >= list->size()) return std::nullopt;
  return (*list)[static_cast<std::size_t>(position)];
}

// Belongs to the volume in the chooser, which need not lie on the drive selected in the table.
std::optional<BitLockerVolume> StorageTestPanel::chosen_entry() const {
  return bitlocker_for_root(selected_volume(), bitlocker_);
}

void StorageTestPanel::show_disk(const Json& drive) {
  details_->reset();
  fill_grid(details_, drive_detail_rows(drive));
  const DriveKpis k = drive_kpis(drive);
  stat_health_->set(k.endurance);
  stat_temp_->set(k.temperature);
  stat_hours_->set(k.hours);
  stat_errors_->set(k.media_errors);
  const auto entry = drive_bitlocker(drive, bitlocker_, chosen_entry());
  // The BitLocker rows follow the drive's own. A drive without an entry gets none, but the banner
  // below is painted either way, so it does not keep the previous drive's state.
  if (entry) fill_grid(details_, bitlocker_detail_rows(*entry));
  meta_->setText(q(drive_meta(drive)));
  paint_bitlocker_banner(entry);
}

void StorageTestPanel::show_storage_error(const std::string& message) {
  details_->reset();
  details_->add("status", "Coleta SMART", message);
  stat_health_->set("N/D");
  // The grid holds the whole message; the single meta line takes its first 80 code points, a unit
  // that does not split an accented letter as a cut in bytes could.
  meta_->setText(q(common::cut_codepoints(message, 80)));
}

// background suppresses just the reading notice: a missing drive is reported in both modes.
void StorageTestPanel::refresh_smart_logs(bool background) {
  const auto drive = selected_disk();
  if (!drive) {
    fw_status_->setText(QStringLiteral("Nenhum disco selecionado."));
    return;
  }
  if (!background) fw_status_->setText(q("Lendo logs SMART…"));
  QPointer<StorageTestPanel> self(this);
  auto read = sources_.read_logs;
  run_panel_job("StorageLogs", this, [self, read, drive = *drive]() -> std::function<void()> {
    Json diag;
    try {
      diag = read(drive);
    } catch (...) {
      // A failed read becomes a result of the usual shape, with ok false and empty lists, so
      // paint_smart_diag shows it like any other.
      diag = Json{{"ok", false},
                  {"summary", "Falha ao ler logs: " + failure_text(std::current_exception())},
                  {"error_entries", Json::array()},
                  {"selftest_entries", Json::array()},
                  {"current", Json::object()}};
    }
    return [self, diag = std::move(diag)] { self->paint_smart_diag(diag); };
  });
}

void StorageTestPanel::paint_smart_diag(const Json& diag) {
  fw_log_->reset();
  fill_grid(fw_log_, smart_log_rows(diag));
}

void StorageTestPanel::set_progress(double percent, const std::string& phase) {
  stat_status_->set(progress_text(percent, phase));
}

void StorageTestPanel::set_benchmark_result(const Json& result) {
  BenchmarkView v;
  try {
    // The whole result is converted before a widget is touched, so one that makes benchmark_view
    // throw leaves the previous figures complete instead of half replaced.
    v = benchmark_view(result);
  } catch (...) {
    return;
  }
  for (const auto& f : v.figures) bench_values_->set(f.key, f.value);
  bench_values_->set("verify", v.verify);
  // The self-test text, firmware status, SMART logs and meta line are optional: what the result
  // lacks keeps its present text.
  if (v.fwtest) bench_values_->set("fwtest", *v.fwtest);
  if (v.fw_status) fw_status_->setText(q(*v.fw_status));
  if (v.smart_diag) paint_smart_diag(*v.smart_diag);
  stat_status_->set(v.card);
  if (v.meta) meta_->setText(q(*v.meta));
}

void StorageTestPanel::on_fw_short() {
  if (fw_busy_) return;
  const auto drive = selected_disk();
  if (!drive) {
    fw_status_->setText(q("Selecione um disco na tabela."));
    return;
  }
  // Blocks a second start while a test runs. It is set after the drive check, so the early return
  // cannot leave it on, and the closure clears it after success and failure alike.
  fw_busy_ = true;
  fw_status_->setText(q("Self-test Short iniciado — o disco testa a si mesmo (~1–2 min)…"));
  bench_values_->set("fwtest", "Short em andamento…");
  stat_status_->set("SELF-TEST");
  QPointer<StorageTestPanel> self(this);
  auto run = sources_.run_short;
  run_panel_job("StorageShort", this, [self, run, drive = *drive]() -> std::function<void()> {
    Json outcome;
    try {
      outcome = run(drive);
    } catch (...) {
      // Marked as skipped and not as failed: an exception says that the test gave no verdict, not
      // that the drive is bad.
      outcome = Json{{"ok", false},
                     {"failed", false},
                     {"skipped", true},
                     {"message", failure_text(std::current_exception())}};
    }
    return [self, outcome = std::move(outcome)] {
      self->fw_busy_ = false;
      const ShortOutcome o = short_outcome(outcome);
      self->fw_status_->setText(q(o.status));
      self->bench_values_->set("fwtest", o.fwtest);
      if (o.card) self->stat_status_->set(*o.card);
      // Read again after the test, so that the log grid can show its entry; in the background, to
      // keep the outcome just written to fw_status_.
      self->refresh_smart_logs(true);
    };
  });
}

// Does not touch fw_busy_: the Short job clears it when its own call returns, so a new test cannot
// start before that.
void StorageTestPanel::on_fw_abort() {
  const auto drive = selected_disk();
  if (!drive) return;
  QPointer<StorageTestPanel> self(this);
  auto abort = sources_.abort;
  run_panel_job("StorageAbort", this, [self, abort, drive = *drive]() -> std::function<void()> {
    Json outcome;
    try {
      outcome = abort(drive);
    } catch (...) {
      outcome = Json{{"ok", false}, {"message", failure_text(std::current_exception())}};
    }
    return [self, outcome = std::move(outcome)] {
      // The source's message is used if it has one; otherwise the fixed text tells that the
      // request went out.
      self->fw_status_->setText(
          q(common::get_nonempty_string(outcome, "message").value_or("Cancelamento enviado.")));
      self->refresh_smart_logs(true);
    };
  });
}

void StorageTestPanel::on_volume_selected() { paint_bitlocker_banner(chosen_entry()); }

void StorageTestPanel::paint_bitlocker_banner(const std::optional<BitLockerVolume>& entry) {
  bool elevated = false;
  try {
    // An empty is_admin and one that throws both count as not elevated, so the banner is painted
    // in either case.
    elevated = sources_.is_admin && sources_.is_admin();
  } catch (...) {
    elevated = false;
  }
  set_banner(testpanels::bitlocker_banner(entry, bitlocker_, chosen_entry(), elevated));
}

// The style rule must name the same object as the one in the constructor, or the colours would not
// reach the frame. The icon and the BitLocker card share one colour, so the two agree.
void StorageTestPanel::set_banner(const BannerView& v) {
  bitlocker_banner_->setStyleSheet(
      QStringLiteral("QFrame#bitlockerBanner { background: %1; border: 1px solid %2; }")
          .arg(q(v.background), q(v.outline)));
  bitlocker_icon_->setText(q(v.icon));
  bitlocker_icon_->setStyleSheet(
      QStringLiteral("color: %1; background: transparent;").arg(q(v.card_colour)));
  bitlocker_text_->setText(q(v.title));
  bitlocker_hint_->setText(q(v.hint));
  stat_bitlocker_->set(v.card, v.card_colour);
}

}  // namespace orvo::testpanels
