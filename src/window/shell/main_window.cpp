#include "window/shell/main_window.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QImage>
#include <QMouseEvent>
#include <QStackedLayout>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <stdexcept>
#include <thread>

#include "common/clock.h"
#include "delivery/workshop_profile.h"
#include "diskevents/scratch.h"
#include "diskevents/windows_gpu_events.h"
#include "diskevents/windows_whea_events.h"
#include "engines/gpu_worker.h"
#include "engines/worker_kinds.h"
#include "inventory/battery.h"
#include "inventory/power_adapter.h"
#include "platform/elevation.h"
#include "platform/processes.h"
#include "runtime/blackbox.h"
#include "runtime/branding.h"
#include "runtime/portable_assets.h"
#include "runtime/ui/lanczos.h"
#include "runtime/ui/picture_file.h"
#include "runtime/ui/qt_text.h"
#include "runtime/ui/unclean_dialog.h"
#include "runtime/ui/window_icon.h"
#include "sensors/hardware.h"
#include "sensors/sensor_bridge.h"
#include "window/dialogs/config_dialog.h"
#include "window/dialogs/config_dialog_pairing.h"
#include "window/dialogs/result_popup.h"
#include "window/dialogs/user_profile_panel.h"
#include "window/kit/fonts.h"
#include "window/kit/palette.h"
#include "window/kit/style.h"
#include "window/run/dispatcher.h"
#include "window/shell/startup.h"

namespace orvo::window {

using runtime::ui::q;

namespace {

constexpr std::array<std::string_view, 6> COMPLETO_PARTS{"CPU",         "MEMÓRIA",       "GPU",
                                                         "MOTHERBOARD", "ARMAZENAMENTO", "BATERIA"};

// A frame that runs its command on a left click anywhere inside it (its labels and badge pass
// their clicks up).
class ClickFrame : public QFrame {
 public:
  explicit ClickFrame(QWidget* parent) : QFrame(parent) {}
  std::function<void()> command;

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (command && event->button() == Qt::LeftButton) {
      command();
      return;
    }
    QFrame::mousePressEvent(event);
  }
};

QFrame* coloured_frame(QWidget* parent, std::string_view name, std::string_view background,
                       bool outline = false) {
  auto* f = new QFrame(parent);
  f->setObjectName(q(name));
  f->setStyleSheet(
      QStringLiteral("QFrame#%1 { background: %2; border: %3; }")
          .arg(q(name), q(background),
               outline ? QStringLiteral("1px solid %1").arg(q(BORDER)) : QStringLiteral("0px")));
  return f;
}

QLabel* text_label(QWidget* parent, const std::string& text, Face face, int size,
                   std::string_view colour, std::string_view background) {
  auto* l = new QLabel(q(text), parent);
  l->setFont(kit_font(face, size));
  l->setStyleSheet(QStringLiteral("color: %1; background: %2;").arg(q(colour), q(background)));
  return l;
}

void set_background(QFrame* frame, std::string_view background) {
  frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 0px; }")
                           .arg(frame->objectName(), q(background)));
}

// The panel of a tab whose own panel is not registered: its title row only.
class TitleOnlyPanel : public BaseTestPanel {
 public:
  TitleOnlyPanel(QWidget* parent, const std::string& key, const std::string& title)
      : BaseTestPanel(parent, key, std::string(accent_of(key))) {
    title_row(title);
    column()->addStretch(1);
  }
};

std::string tab_title(const std::string& key) {
  for (const auto& t : TABS) {
    if (t.key == key) return std::string(t.title);
  }
  return {};
}

struct BootResult {
  std::vector<std::string> gpus;
  std::optional<double> max_mhz;
};

}  // namespace

bool is_monitoring_tab(std::string_view key) {
  return key == "BATERIA" || key == "EVENTOS" || key == "MOTHERBOARD";
}

std::optional<std::string_view> chip_colour(std::string_view state) {
  if (state == "INICIANDO" || state == "PARANDO" || state == "FINALIZANDO" ||
      state == "INCONCLUSIVO" || state == "INTERROMPIDO" || state == "CANCELADO") {
    return YELLOW;
  }
  if (state == "EM EXECUÇÃO") return BLUE;
  if (state == "CONCLUÍDO") return GREEN;
  if (state == "FALHA") return RED;
  return std::nullopt;
}

AppServices AppServices::system(Dialogs& dialogs) {
  AppServices s;
  s.dialogs = &dialogs;
  s.profile = runtime::boot_profile();
  s.admin = platform::is_admin();
  try {
    s.has_battery = inventory::battery_present();
  } catch (...) {
  }
  s.logical_processors = static_cast<int>(std::thread::hardware_concurrency());
  s.journal_log = [](const std::string& text) { runtime::get_blackbox().log(text); };
  s.journal_heartbeat = [](const std::string& text) { runtime::get_blackbox().heartbeat(text); };
  s.cache_tools = [] { runtime::ensure_tools_cached(); };
  s.resolve_benchmark_root = [](const std::string& chosen) {
    return diskevents::resolve_benchmark_root(chosen);
  };
  s.removable_media = [] { return diskevents::running_from_removable_media(); };
  s.update_context = [] { return delivery::UpdateContext::of_process(); };
  s.list_gpus = [] { return engines::list_opencl_gpus(); };
  s.inventory = std::make_shared<SystemInventoryFacade>();
  s.worker_kinds = engines::WORKBENCH_WORKER_KINDS;
  s.ram_target = [](int percent) { return sensors::memory_target_bytes(percent); };
  s.available_memory = []() -> std::uint64_t {
    const auto m = platform::read_memory_status();
    return m ? m->available_bytes : 0;
  };
  s.cpu_thermal = [] {
    CpuThermal t;
    try {
      t.temperature_c = sensors::read_snapshot().cpu_temperature_c;
    } catch (...) {
    }
    try {
      const sensors::SensorSnapshot s = sensors::get_sensor_snapshot();
      if (!t.temperature_c) t.temperature_c = s.cpu_package_temperature_c;
      t.driver_installed = s.pawnio_installed;
      t.hint = s.cpu_temperature_hint.value_or("");
    } catch (...) {
    }
    return t;
  };
  s.journal_session = [](const std::string& test, const std::string& app) {
    runtime::get_blackbox().start_session(test, app);
  };
  s.journal_end = [](const std::string& result) { runtime::get_blackbox().end_session(result); };
  {
    const runtime::AssetLayout layout = runtime::process_layout();
    s.app_dir = layout.app_dir;
    s.user_dir = layout.user_dir;
  }
  s.keep_awake = KeepAwake::system();
  s.greeting_name = [] { return delivery::greeting_name(delivery::load_profile()); };
  s.workshop_logo = [] { return delivery::logo_path(); };
  s.journal_folder = [] { return runtime::get_blackbox().open_folder(); };
  s.journal_live_file = [] { return runtime::get_blackbox().live_path(); };
  s.open_path = runtime::ui::shell_open;
  s.result_window = open_result_popup;
  s.open_url = [](const std::string& url) {
    return QDesktopServices::openUrl(QUrl(runtime::ui::q(url), QUrl::StrictMode));
  };
  s.delivery_folders = delivery::SettingsFolders::of_process();
  s.start_gpu_watcher = [](diskevents::SystemTime from) {
    return std::shared_ptr<diskevents::HwEventWatcher<diskevents::GpuWindowsEvent>>(
        diskevents::start_gpu_event_watcher(from));
  };
  s.start_whea_watcher = [](diskevents::SystemTime from) {
    return std::shared_ptr<diskevents::HwEventWatcher<diskevents::WheaEvent>>(
        diskevents::start_whea_event_watcher(from));
  };
  s.read_health = [] { return inventory::read_health(); };
  s.read_live = [] { return inventory::read_live(); };
  s.read_adapter_status = [] { return inventory::read_adapter_status(); };
  // The sampler's first reading then has an interval to measure the load over.
  sensors::prime_cpu_load();
  s.read_snapshot = [] { return sensors::read_snapshot(); };
  s.sensor_snapshot = [] { return sensors::get_sensor_snapshot(); };
  s.start_sampler = true;
  return s;
}

OrvoStressApp::OrvoStressApp(AppServices services)
    : services_(std::move(services)), settings_(services_.logical_processors) {
  if (!services_.inventory) services_.inventory = std::make_shared<SystemInventoryFacade>();
  UiDispatcher::instance();  // made here, on the UI thread, before the spawner hands anything back
  spawner_ = std::make_unique<WorkerSpawner>();
  renderer_ = std::make_unique<WorkerSpawner>();
  // Empty until the first run: the drains always have somewhere to put what arrives.
  run_->evidence = std::make_shared<verdict::EvidenceAccumulator>();
  scheduler_ = services_.scheduler;
  if (!scheduler_) {
    own_scheduler_ = std::make_unique<QtScheduler>(this);
    scheduler_ = own_scheduler_.get();
  }

  setWindowTitle(q(std::string(runtime::APP_NAME) + " " + std::string(runtime::APP_VERSION)));
  runtime::ui::apply_window_icon(this);
  resize(1280, 700);
  setMinimumSize(1180, 640);
  setStyleSheet(QStringLiteral("QMainWindow { background: %1; }").arg(q(BG)));

  // Until the deferred boot knows the real clock: 400 MHz per logical processor.
  const int logical = services_.logical_processors > 0 ? services_.logical_processors : 8;
  throttle_analyzer_ = std::make_unique<sensors::ThrottleAnalyzer>(std::max(1.0, 400.0 * logical),
                                                                   settings_.temp_limit_var.get());

  build_shell();
  tree_style(panel_host_);

  ensure_panel("CPU");
  set_gpu_profile("complete");
  show_panel("CPU");
  refresh_selection();

  if (services_.has_battery) {
    fetch_health();
    if (services_.profile.usb) {
      scheduler_->post(kBatteryMonitorUsbDelayMs, [this] { battery_monitor_tick(); });
    } else {
      battery_monitor_tick();
    }
  }
  power_monitor_tick();

  scheduler_->post(services_.profile.deferred_boot_ms, [this] { deferred_boot(); });
  scheduler_->post(200, [this] { poll_worker_messages(); });
  scheduler_->post(250, [this] { update_dashboard(); });
  scheduler_->post(services_.profile.prime_sensors_ms, [this] { prime_sensors(); });
  if (services_.start_sampler) {
    scheduler_->post(services_.profile.sampler_start_ms, [this] {
      if (!sampler_.joinable()) sampler_ = std::thread([this] { snapshot_sampler_loop(); });
    });
  }
  scheduler_->post(kBatteryHealthFirstMs, [this] { apply_battery_health(); });
  if (services_.profile.usb) {
    scheduler_->post(5000, [this] { warm_remaining_panels(); });
  }
  sync_start_button();

  for (const auto& line : rights_event_lines(services_.admin, services_.profile.usb)) {
    append_event(line);
  }
}

OrvoStressApp::~OrvoStressApp() {
  // Settings dialogs (a closed one may await its deletion) are bound to the settings, which go
  // before the window's children do.
  for (auto* d : findChildren<ConfigDialog*>(Qt::FindDirectChildrenOnly)) delete d;
  sampler_stop_ = true;
  if (sampler_.joinable()) sampler_.join();
}

// ----- shell -----

QPushButton* OrvoStressApp::btn(QWidget* parent, const std::string& text,
                                std::string_view background, std::optional<int> width, bool enabled,
                                std::string_view text_colour, bool border) {
  auto* b = new QPushButton(q(text), parent);
  const bool black = background == BLACK;
  b->setFont(kit_font(Face::semibold, 9));
  b->setFlat(true);
  b->setCursor(Qt::PointingHandCursor);
  b->setEnabled(enabled);
  if (width) b->setMinimumWidth(*width * b->fontMetrics().horizontalAdvance(QLatin1Char('0')));
  b->setStyleSheet(
      QStringLiteral("QPushButton { background: %1; color: %2; border: %3; padding: 8px 12px; }"
                     "QPushButton:pressed { background: %4; color: %5; }"
                     "QPushButton:disabled { color: #9CA3AF; }")
          .arg(q(background), q(text_colour),
               border ? QStringLiteral("1px solid %1").arg(q(BORDER)) : QStringLiteral("0px"),
               q(black ? BLACK : SOFT), black ? QStringLiteral("#FFFFFF") : q(TEXT)));
  return b;
}

void OrvoStressApp::build_shell() {
  auto* central = new QWidget(this);
  central->setObjectName(QStringLiteral("central"));
  central->setStyleSheet(QStringLiteral("QWidget#central { background: %1; }").arg(q(BG)));
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(build_header(central));
  layout->addWidget(build_tab_bar(central));

  auto* centre = new QWidget(central);
  auto* centre_layout = new QVBoxLayout(centre);
  centre_layout->setContentsMargins(14, 14, 14, 10);
  centre_layout->setSpacing(0);
  panel_host_ = new QWidget(centre);
  panel_host_->setObjectName(QStringLiteral("panelHost"));
  new QStackedLayout(panel_host_);
  centre_layout->addWidget(panel_host_, 1);
  auto* bottom = new QWidget(centre);
  bottom->setFixedHeight(44);
  auto* bottom_layout = new QHBoxLayout(bottom);
  bottom_layout->setContentsMargins(0, 6, 0, 0);
  log_button_ = new QPushButton(q("≣  Log do teste"), bottom);
  log_button_->setFont(kit_font(Face::semibold, 9));
  log_button_->setFlat(true);
  log_button_->setCursor(Qt::PointingHandCursor);
  log_button_->setStyleSheet(
      QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; padding: "
                     "8px 14px; } QPushButton:pressed { background: %4; }")
          .arg(q(SURFACE), q(TEXT), q(BORDER), q(SOFT)));
  connect(log_button_, &QPushButton::clicked, this, [this] { open_log_window(); });
  bottom_layout->addWidget(log_button_);
  bottom_layout->addStretch(1);
  centre_layout->addWidget(bottom);
  layout->addWidget(centre, 1);
  setCentralWidget(central);

  append_event("Pronto. Escolha uma aba e clique em Iniciar.");
}

QWidget* OrvoStressApp::build_header(QWidget* parent) {
  QFrame* header = coloured_frame(parent, "header", SURFACE, true);
  header->setFixedHeight(58);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(16, 8, 16, 8);
  row->setSpacing(0);

  if (auto logo = load_brand_logo(28)) {
    auto* l = new QLabel(header);
    l->setPixmap(*logo);
    l->setStyleSheet(QStringLiteral("background: %1;").arg(q(SURFACE)));
    row->addWidget(l);
  } else {
    row->addWidget(new IconBadge(header, "◆", std::string(BLACK), 26));
  }
  row->addSpacing(8);
  QString name = q(runtime::APP_NAME).toUpper();
  row->addWidget(text_label(header, name.toStdString(), Face::semibold, 13, TEXT, SURFACE));
  row->addSpacing(6);
  row->addWidget(
      text_label(header, "v" + std::string(runtime::APP_VERSION), Face::ui, 8, FAINT, SURFACE));
  row->addSpacing(4);
  auto* separator = coloured_frame(header, "headerSeparator", BORDER);
  separator->setFixedWidth(1);
  auto* sep_box = new QVBoxLayout();
  sep_box->setContentsMargins(0, 6, 0, 6);
  sep_box->addWidget(separator);
  row->addLayout(sep_box);
  row->addSpacing(10);

  auto* user_area = new ClickFrame(header);
  user_area->command = [this] { open_user_panel(nullptr); };
  user_area->setCursor(Qt::PointingHandCursor);
  auto* user_row = new QHBoxLayout(user_area);
  user_row->setContentsMargins(0, 0, 0, 0);
  user_row->setSpacing(8);
  workshop_logo_label_ = new QLabel(user_area);
  hello_label_ = text_label(user_area, "", Face::ui, 9, MUTED, SURFACE);
  user_row->addWidget(workshop_logo_label_);
  user_row->addWidget(hello_label_);
  row->addWidget(user_area);
  row->addStretch(1);

  dump_button_ = btn(header, "⇪  DUMPS", SURFACE, 11, true, TEXT, true);
  auto* blackbox = btn(header, "⬛  CAIXA-PRETA", SURFACE, 14, true, TEXT, true);
  auto* config = btn(header, "⚙  CONFIGURAÇÃO", SURFACE, 15, true, TEXT, true);
  stop_button_ = btn(header, "■  PARAR", SURFACE, 10, false, TEXT, true);
  start_button_ = btn(header, "▶  INICIAR", GREEN, 12);
  connect(dump_button_, &QPushButton::clicked, this, [this] { capture_workshop_dump(); });
  connect(config, &QPushButton::clicked, this, [this] { open_config(); });
  connect(blackbox, &QPushButton::clicked, this, [this] { open_blackbox(); });
  connect(start_button_, &QPushButton::clicked, this, [this] { start_selected(); });
  connect(stop_button_, &QPushButton::clicked, this, [this] { stop_test(); });
  for (QPushButton* b : {dump_button_, blackbox, config, stop_button_}) {
    row->addWidget(b);
    row->addSpacing(8);
  }
  row->addWidget(start_button_);
  return header;
}

QWidget* OrvoStressApp::build_tab_bar(QWidget* parent) {
  QFrame* bar = coloured_frame(parent, "tabBar", SURFACE, true);
  bar->setFixedHeight(54);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(12, 7, 14, 7);
  row->setSpacing(4);
  for (const auto& spec : TABS) make_tab(bar, row, spec);
  row->addStretch(1);
  row->addWidget(build_status_chip(bar));
  return bar;
}

void OrvoStressApp::make_tab(QWidget* parent, QLayout* layout, const TabSpec& spec) {
  const std::string key(spec.key);
  TabRecord r;
  r.accent = std::string(accent_of(key));
  r.enabled = key != "BATERIA" || services_.has_battery;
  auto* tab = new ClickFrame(parent);
  tab->setObjectName(q("tab_" + std::to_string(tabs_.size())));
  tab->setCursor(r.enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
  if (r.enabled) tab->command = [this, key] { select(key); };
  auto* col = new QVBoxLayout(tab);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  r.inner = new QFrame(tab);
  r.inner->setObjectName(tab->objectName() + QStringLiteral("_inner"));
  auto* inner_row = new QHBoxLayout(r.inner);
  inner_row->setContentsMargins(12, 6, 12, 6);
  inner_row->setSpacing(7);
  r.badge = new IconBadge(r.inner, std::string(glyph_of(key)),
                          std::string(r.enabled ? std::string_view(r.accent) : FAINT), 20);
  r.label = new QLabel(q(spec.title), r.inner);
  r.label->setFont(kit_font(Face::semibold, 9));
  inner_row->addWidget(r.badge);
  inner_row->addWidget(r.label);
  r.underline = new QFrame(tab);
  r.underline->setObjectName(tab->objectName() + QStringLiteral("_underline"));
  r.underline->setFixedHeight(3);
  col->addWidget(r.inner);
  col->addWidget(r.underline);
  r.tab = tab;
  layout->addWidget(tab);
  tabs_[key] = r;
  TabRecord& stored = tabs_[key];
  paint_tab(stored, false, false);
  if (!r.enabled) {
    // Painted once, grey, and never again.
    stored.title_colour = std::string(FAINT);
    stored.label->setStyleSheet(
        QStringLiteral("color: %1; background: %2;").arg(q(FAINT), q(SURFACE)));
  }
}

QWidget* OrvoStressApp::build_status_chip(QWidget* parent) {
  QFrame* chip = coloured_frame(parent, "statusChip", SOFT, true);
  auto* row = new QHBoxLayout(chip);
  row->setContentsMargins(12, 6, 12, 6);
  row->setSpacing(0);
  auto* col = new QVBoxLayout();
  col->setSpacing(3);
  status_label_ = new QLabel(q(status_var_.get()), chip);
  status_label_->setFont(kit_font(Face::semibold, 9));
  status_label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  auto paint_status = [this](const std::string& state) {
    if (auto colour = chip_colour(state)) status_colour_ = std::string(*colour);
    status_label_->setText(q(state));
    status_label_->setStyleSheet(
        QStringLiteral("color: %1; background: %2;").arg(q(status_colour_), q(SOFT)));
  };
  status_colour_ = std::string(GREEN);
  paint_status(status_var_.get());
  status_var_.watch(paint_status);
  col->addWidget(status_label_);

  auto* progress = new QProgressBar(chip);
  progress->setObjectName(QStringLiteral("runProgress"));
  progress->setRange(0, 100);
  progress->setTextVisible(false);
  progress->setFixedSize(150, 5);
  progress->setStyleSheet(
      QStringLiteral("QProgressBar#runProgress { background: #E5E7EB; border: 0px; }"
                     "QProgressBar#runProgress::chunk { background: %1; }")
          .arg(q(BLUE)));
  progress_var_.watch([progress](double v) {
    progress->setValue(static_cast<int>(std::clamp(v, 0.0, 100.0)));
    // A styled bar repaints only for steps wider than its chunk; the run's small steps would
    // leave it empty until something else redrew it.
    progress->update();
  });
  col->addWidget(progress);
  row->addLayout(col);
  row->addSpacing(14);

  auto* clock = new QLabel(q(timer_var_.get()), chip);
  QFont mono = kit_font(Face::mono, 16);
  mono.setBold(true);
  clock->setFont(mono);
  clock->setStyleSheet(QStringLiteral("color: %1; background: %2;").arg(q(TEXT), q(SOFT)));
  timer_var_.watch([clock](const std::string& text) { clock->setText(q(text)); });
  row->addWidget(clock);
  row->addSpacing(6);
  timer_hint_ = text_label(chip, "resta", Face::ui, 8, FAINT, SOFT);
  row->addWidget(timer_hint_);
  return chip;
}

// ----- tabs and panels -----

void OrvoStressApp::paint_tab(TabRecord& r, bool active, bool running_part) {
  r.background = active ? tint(r.accent, 0.14) : std::string(SURFACE);
  r.title_colour = active ? r.accent : running_part ? std::string(BLUE) : std::string(TEXT);
  r.underline_colour = active ? r.accent : running_part ? std::string(BLUE) : r.background;
  r.tab->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 0px; }")
                           .arg(r.tab->objectName(), q(r.background)));
  set_background(r.inner, r.background);
  r.badge->set_background(r.background);
  r.label->setStyleSheet(
      QStringLiteral("color: %1; background: %2;").arg(q(r.title_colour), q(r.background)));
  set_background(r.underline, r.underline_colour);
}

void OrvoStressApp::refresh_selection() {
  const std::string& selected = settings_.selected_test.get();
  for (auto& [key, r] : tabs_) {
    if (!r.enabled) continue;
    const bool active = key == viewing_key_;
    const bool running_part =
        run_->running &&
        (run_->test_name.find(key) != std::string::npos ||
         (selected == "COMPLETO" && (key == "CPU" || key == "GPU" || key == "BATERIA" ||
                                     key == "ARMAZENAMENTO" || key == "MEMÓRIA")));
    paint_tab(r, active, running_part);
  }
}

void OrvoStressApp::sync_start_button() {
  start_button_->setEnabled(!run_->running && !update_busy_ && !is_monitoring_tab(viewing_key_));
}

void OrvoStressApp::lock_tabs(bool /*locked*/) {
  // Tabs stay clickable during a run; a click then only changes the view.
  for (auto& [key, r] : tabs_) {
    if (r.enabled) r.tab->setCursor(Qt::PointingHandCursor);
  }
}

void OrvoStressApp::select(const std::string& key) {
  auto it = tabs_.find(key);
  if (it == tabs_.end() || !it->second.enabled) return;
  viewing_key_ = key;
  if (!run_->running) settings_.selected_test.set(key);
  show_panel(key);
  refresh_selection();
  sync_start_button();
}

BaseTestPanel* OrvoStressApp::ensure_panel(const std::string& key) {
  if (auto it = panels_.find(key); it != panels_.end()) return it->second;
  const std::string title = tab_title(key);
  if (title.empty()) throw std::invalid_argument("unknown panel: " + key);
  if (key == "COMPLETO") {
    for (auto part : COMPLETO_PARTS) ensure_panel(std::string(part));
  }
  PanelContext context;
  context.host = panel_host_;
  context.inventory = services_.inventory;
  context.has_battery = services_.has_battery;
  context.panels = &panels_;
  context.settings = &settings_;
  context.set_cpu_profile = [this](const std::string& k) { set_cpu_profile(k); };
  context.set_ram_profile = [this](const std::string& k) { set_ram_profile(k); };
  context.set_gpu_profile = [this](const std::string& k) { set_gpu_profile(k); };
  context.ensure_gpu_duration_for_hard_stress = [this] { ensure_gpu_duration_for_hard_stress(); };
  BaseTestPanel* panel = nullptr;
  if (const PanelConstructor* make = services_.panels.find(key)) {
    panel = (*make)(context);
  } else {
    panel = new TitleOnlyPanel(panel_host_, key, title);
  }
  panel->hide();
  static_cast<QStackedLayout*>(panel_host_->layout())->addWidget(panel);
  panels_[key] = panel;
  return panel;
}

void OrvoStressApp::show_panel(const std::string& key) {
  BaseTestPanel* panel = ensure_panel(key);
  if ((key == "GPU" || key == "COMPLETO") && gpus_.empty()) ensure_opencl_gpus();
  if (key == "COMPLETO" || key == "MOTHERBOARD") sensors_wanted_ = true;
  auto* stack = static_cast<QStackedLayout*>(panel_host_->layout());
  if (active_panel_) {
    active_panel_->hide();
    try {
      active_panel_->on_hide();
    } catch (...) {
    }
  }
  active_panel_ = panel;
  viewing_key_ = key;
  stack->setCurrentWidget(panel);
  panel->show();
  panel->on_show();
}

// ----- header commands -----

void OrvoStressApp::open_config() {
  if (run_->running) {
    services_.dialogs->information(this, "Em execução", "Pare o teste antes de configurar.");
    return;
  }
  if (config_dialog_ && config_dialog_->isVisible()) {
    config_dialog_->raise();
    config_dialog_->activateWindow();
    return;
  }
  config_dialog_ = new ConfigDialog(*this);
}

ConfigDialog* OrvoStressApp::config_dialog() const {
  return static_cast<ConfigDialog*>(config_dialog_.data());
}

ResultsChannel& OrvoStressApp::results_channel() {
  if (results_channel_ == nullptr) {
    results_channel_ = new ResultsChannel(PairingSeams{services_.delivery_folders,
                                                       services_.bot_api,
                                                       {},
                                                       services_.open_url,
                                                       services_.dialogs},
                                          this);
  }
  return *results_channel_;
}

void OrvoStressApp::refresh_user_area() {
  try {
    if (services_.greeting_name) {
      hello_label_->setText(runtime::ui::q("Olá, " + services_.greeting_name()));
    }
  } catch (...) {
    hello_label_->clear();
  }
  try {
    const auto logo = services_.workshop_logo ? services_.workshop_logo() : std::nullopt;
    const QImage image =
        logo ? runtime::ui::read_picture(*logo, runtime::ui::kLogoLimits) : QImage();
    if (image.isNull()) {
      workshop_logo_label_->clear();
    } else {
      workshop_logo_label_->setPixmap(QPixmap::fromImage(
          runtime::ui::lanczos_resize(image.convertToFormat(QImage::Format_RGBA8888), 36, 36)));
    }
  } catch (...) {
    workshop_logo_label_->clear();
  }
}

void OrvoStressApp::open_user_panel(QWidget* over) {
  // A child of the modal settings dialog takes input while that dialog is open; a child of the
  // main window would wait until it closes.
  QWidget* owner = over ? over->window() : static_cast<QWidget*>(this);
  if (user_panel_ && user_panel_->parentWidget() == owner) {
    user_panel_->raise();
    user_panel_->activateWindow();
    return;
  }
  if (user_panel_) user_panel_->close();
  ProfileDialogSeams seams;
  seams.dialogs = services_.dialogs;
  user_panel_ = new UserProfilePanel(owner, std::move(seams), [this] { refresh_user_area(); });
}

void OrvoStressApp::open_blackbox() {
  bool opened = false;
  try {
    const std::filesystem::path folder =
        services_.journal_folder ? services_.journal_folder() : std::filesystem::path();
    const std::filesystem::path live =
        services_.journal_live_file ? services_.journal_live_file() : std::filesystem::path();
    std::error_code ec;
    if (services_.open_path && !live.empty() && std::filesystem::is_regular_file(live, ec)) {
      opened = services_.open_path(live);
    }
    if (services_.open_path && !folder.empty()) opened = services_.open_path(folder) || opened;
  } catch (...) {
  }
  if (!opened) {
    services_.dialogs->information(this, "Caixa-preta",
                                   "Não foi possível abrir a pasta do log.\nSe deu tela azul "
                                   "durante o teste, reinicie e fale com o suporte.");
  }
}

// ----- event log -----

void OrvoStressApp::append_event(const std::string& raw, bool to_blackbox, bool progress) {
  append_event_to(run_.get(), raw, to_blackbox, progress);
}

void OrvoStressApp::append_event_to(RunState* run, const std::string& raw, bool to_blackbox,
                                    bool progress) {
  try {
    const std::string text = redact_bot_tokens(raw);
    const std::string line = stamp_line(common::local_now(), text);
    if (run != nullptr) run->events.add(line, progress);
    if (log_window_) {
      try {
        log_window_->add_line(line);
      } catch (...) {
        log_window_ = nullptr;
      }
    }
    if (!to_blackbox) return;
    try {
      // A progress frame still proves the run alive, but the journal's lines (the unclean-exit
      // dialog's last lines) keep what the run itself said.
      if (services_.journal_log && !progress) services_.journal_log(text);
      if (run_->running && services_.journal_heartbeat) services_.journal_heartbeat(text);
    } catch (...) {
    }
  } catch (...) {
  }
}

void OrvoStressApp::open_log_window() {
  if (log_window_) {
    log_window_->show();
    log_window_->raise();
    log_window_->activateWindow();
    return;
  }
  try {
    auto* w = new LogWindow(run_->events.all(), this);
    log_window_ = w;
    w->show();
  } catch (const std::exception& e) {
    log_window_ = nullptr;
    services_.dialogs->warning(this, "Log",
                               std::string("Não foi possível abrir o log:\n") + e.what());
  }
}

void OrvoStressApp::clear_log_view() {
  if (log_window_) log_window_->clear_view();
}

// ----- start-up -----

void OrvoStressApp::deferred_boot() {
  status_var_.set("CARREGANDO");
  const bool usb = services_.profile.usb;
  auto cache_tools = services_.cache_tools;
  auto list_gpus = services_.list_gpus;
  auto inventory = services_.inventory;
  UiDispatcher::instance().run<BootResult>(
      this,
      [cache_tools, list_gpus, inventory, usb] {
        BootResult r;
        try {
          if (cache_tools) cache_tools();
        } catch (...) {
        }
        if (!usb && list_gpus) {
          try {
            r.gpus = list_gpus();
          } catch (...) {
          }
        }
        try {
          r.max_mhz = inventory->read_cpu().max_clock_mhz;
        } catch (...) {
        }
        return r;
      },
      [this, usb](BootResult r) { apply_deferred_boot(r.gpus, r.max_mhz, usb); });
}

void OrvoStressApp::ensure_opencl_gpus() {
  if (!gpus_.empty()) return;
  auto list_gpus = services_.list_gpus;
  UiDispatcher::instance().run<std::vector<std::string>>(
      this,
      [list_gpus] {
        std::vector<std::string> gpus;
        try {
          if (list_gpus) gpus = list_gpus();
        } catch (...) {
        }
        return gpus;
      },
      [this](std::vector<std::string> gpus) { apply_deferred_boot(gpus, std::nullopt, false); });
}

void OrvoStressApp::apply_deferred_boot(const std::vector<std::string>& gpus,
                                        std::optional<double> max_mhz, bool skip_opencl) {
  if (max_mhz && *max_mhz > 0) {
    try {
      throttle_analyzer_ =
          std::make_unique<sensors::ThrottleAnalyzer>(*max_mhz, settings_.temp_limit_var.get());
    } catch (...) {
    }
  }
  auto& gpu_var = settings_.gpu_var;
  if (!gpus.empty()) {
    gpus_ = gpus;
    const std::string& chosen = gpu_var.get();
    if (chosen == GPU_DETECTING || chosen == GPU_NO_OPENCL ||
        std::find(gpus.begin(), gpus.end(), chosen) == gpus.end()) {
      gpu_var.set(gpus.front());
    }
    append_event("GPU OpenCL: " + std::to_string(gpus.size()) + " dispositivo(s)");
  } else if (skip_opencl) {
    gpu_var.set(std::string(GPU_DETECTING));
  } else {
    gpus_.clear();
    gpu_var.set(std::string(GPU_NO_OPENCL));
    append_event("GPU OpenCL: nenhum dispositivo (DX12/Vulkan ainda podem funcionar)");
  }
  if (!run_->running) status_var_.set("PRONTO");
  sync_start_button();
}

void OrvoStressApp::warm_remaining_panels() {
  if (run_->closing) return;
  std::vector<std::string> keys{"MEMÓRIA", "ARMAZENAMENTO", "GPU"};
  if (services_.has_battery) keys.emplace_back("BATERIA");
  // Half a second apart, so the slow medium is read a panel at a time.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    scheduler_->post(static_cast<int>(500 * i), [this, key = keys[i]] {
      if (run_->closing) return;
      try {
        ensure_panel(key);
      } catch (...) {
      }
    });
  }
}

std::optional<QPixmap> OrvoStressApp::load_brand_logo(int height) {
  try {
    for (const char* name : {"logo_orvo.png", "app_icon_256.png", "app_icon.png"}) {
      auto path = runtime::ui::asset_path(name);
      if (!path) continue;
      QImage image(runtime::ui::qpath(*path));
      if (image.isNull() || height <= 0) return std::nullopt;
      image = image.convertToFormat(QImage::Format_RGBA8888);
      const int side = std::min(image.width(), image.height());
      image = image.copy((image.width() - side) / 2, (image.height() - side) / 2, side, side);
      return QPixmap::fromImage(runtime::ui::lanczos_resize(image, height, height));
    }
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace orvo::window
