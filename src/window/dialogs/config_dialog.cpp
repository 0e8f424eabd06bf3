/*
 * Builds the settings window tab by tab and ties its controls to observable values in both
 * directions: an edit sets the value, and a watcher registered through follow() writes later
 * changes back with the control's signals blocked, so the two do not chase each other. The row,
 * radio and check helpers do this for the tabs; the pattern boxes and the two GPU lists are filled
 * by sync_controls_from_vars() instead, which therefore has to run once the tabs are built. The
 * host supplies the values and carries out the profile switches, and the destructor ends the
 * watches made through follow().
 */
#include "window/dialogs/config_dialog.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <charconv>
#include <thread>

#include "common/text.h"
#include "diskevents/volume_benchmark.h"
#include "runtime/branding.h"
#include "runtime/ui/qt_text.h"
#include "runtime/ui/window_icon.h"
#include "window/kit/fonts.h"
#include "window/kit/palette.h"
#include "window/kit/settings_profiles.h"
#include "window/kit/style.h"

namespace orvo::window {

using runtime::ui::q;

namespace {

// The ranges of the scan settings the run clamps on its own (GpuOptions); the others come from
// the settings' own table.
struct ScanBounds {
  Observable<int> SettingsVars::*var;
  int lo, hi;
};
constexpr std::array<ScanBounds, 2> kScanBounds{{
    {&SettingsVars::mats_coverage_var, 5, 100},
    {&SettingsVars::vram_var, 20, 85},
}};

// The settings' own table is asked first. An upper bound of zero or less there stands for
// logical_processors, so an entry of 1 and 0 with 16 logical processors gives 1 to 16. A setting
// found in neither table gets 0 to 1000000.
std::pair<int, int> bounds_of(const SettingsVars& vars, Observable<int> SettingsVars::*var) {
  for (const auto& b : SETTING_BOUNDS) {
    if (b.var == var) return {b.lo, b.hi > 0 ? b.hi : vars.logical_processors};
  }
  for (const auto& b : kScanBounds) {
    if (b.var == var) return {b.lo, b.hi};
  }
  return {0, 1000000};
}

QLabel* label(QWidget* parent, std::string_view text, std::string_view colour, Face face,
              int size) {
  return kit_label(parent, text, face, size, colour);
}

QPushButton* flat_button(QWidget* parent, std::string_view text, std::string_view background,
                         std::string_view colour, Face face, int pad_x, int pad_y,
                         bool border = false) {
  auto* b = new QPushButton(q(text), parent);
  b->setFont(kit_font(face, 9));
  b->setFlat(true);
  b->setCursor(Qt::PointingHandCursor);
  b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The three-text arg() fills %1 to %3 in one pass and each later arg() takes the lowest number
  // left, so pad_y must come before pad_x: pads of 20 and 7 give "7px 20px", vertical first as
  // style sheets read it. A SURFACE button takes its pressed shade from SOFT instead of from its
  // own background.
  b->setStyleSheet(
      QStringLiteral("QPushButton { background: %1; color: %2; border: %3; padding: %4px %5px; }"
                     "QPushButton:pressed { background: %6; }")
          .arg(q(background), q(colour),
               border ? QStringLiteral("1px solid %1").arg(q(BORDER)) : QStringLiteral("0px"))
          .arg(pad_y)
          .arg(pad_x)
          .arg(q(tint(background == SURFACE ? SOFT : background, 0.8))));
  return b;
}

// The cast holds because page() gives each tab a QVBoxLayout; a widget with another kind of
// layout, or none, must not be passed here.
QVBoxLayout* content(QWidget* page) { return static_cast<QVBoxLayout*>(page->layout()); }

}  // namespace

// With a 1920 by 1080 screen at 0,0 and a 1200 by 800 main window at 100,50, the dialog is 540 by
// 480, x is 100 + (1200 - 540) / 2 = 430 and y is 86. With the main window at y 700, the bottom
// edge would be 1216, past the limit of 1024, so y becomes 1024 - 480 = 544.
QRect config_dialog_geometry(const QRect& screen, const QRect& main_window) {
  // A screen smaller than 800 by 600 counts as that size in all the sums below, the bottom limit
  // included.
  const int sw = std::max(800, screen.width());
  const int sh = std::max(600, screen.height());
  const int w = std::min(540, sw - 80);
  const int h = std::min(480, std::max(360, sh - 120));
  const int x = std::max(main_window.x(), main_window.x() + (main_window.width() - w) / 2);
  int y = main_window.y() + 36;
  if (y + h > screen.y() + sh - 56) y = screen.y() + sh - 56 - h;
  // Matters when the main window's top lies above the screen: a main window at y -30 on a screen
  // at 0 gives 6, which becomes 24.
  y = std::max(y, screen.y() + 24);
  return {x, y, w, h};
}

// The text " a, ,b," gives "a" and "b"; an empty text gives an empty list.
std::vector<std::string> parse_csv(std::string_view text) {
  std::vector<std::string> out;
  for (const std::string& piece : common::split(text, ',')) {
    std::string t = common::trim(piece);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

// Judges only the shape of the text and leaves the range out of it: 300 in a box that ends at 100
// has to be acceptable here, or valueFromText() would never get to clamp it. An empty field and a
// lone minus are intermediate, so that typing can pass through them.
QValidator::State BoundedSpin::validate(QString& input, int& /*pos*/) const {
  const QString t = input.trimmed();
  if (t.isEmpty() || t == QStringLiteral("-")) return QValidator::Intermediate;
  for (qsizetype i = 0; i < t.size(); ++i) {
    const bool sign = i == 0 && t[i] == QLatin1Char('-');
    if (!sign && !t[i].isDigit()) return QValidator::Invalid;
  }
  // Twelve characters, sign included, fit easily in a long long, so a number let through here
  // cannot overflow the parse in valueFromText().
  return t.size() <= 12 ? QValidator::Acceptable : QValidator::Invalid;
}

int BoundedSpin::valueFromText(const QString& text) const {
  const std::string t = text.trimmed().toStdString();
  long long v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // Empty text, a lone minus and digits outside ASCII, which isDigit() accepts, do not parse; the
  // box then keeps its present value.
  if (ec != std::errc() || end != t.data() + t.size()) return value();
  // Clamped while still a long long: 999999999999 in a range up to 100 gives 100, where narrowing
  // to int first would give an unrelated number.
  return static_cast<int>(std::clamp<long long>(v, minimum(), maximum()));
}

// The order matters: controls are built, then filled, then the window is sized and placed, and it
// is made modal before show(), since Qt ignores a change of modality on a window already visible.
ConfigDialog::ConfigDialog(ConfigHost& host)
    : QDialog(host.host_window()), app_(host), vars_(host.settings()) {
  // Closing deletes the object, so it has to be created with new, and a plain pointer kept to it
  // dangles once the dialog is closed.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("Configuração"));
  runtime::ui::apply_window_icon(this);
  setObjectName(QStringLiteral("config"));
  setStyleSheet(QStringLiteral("QDialog#config { background: %1; }").arg(q(SURFACE)));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* header = label(this, "Configuração", TEXT, Face::semibold, 14);
  header->setContentsMargins(18, 14, 18, 8);
  layout->addWidget(header);

  tabs_ = new QTabWidget(this);
  tabs_->setDocumentMode(true);
  tabs_->setStyleSheet(
      QStringLiteral("QTabWidget::pane { border: 0px; }"
                     "QTabBar::tab { background: %1; color: %2; padding: 6px 3px; border: 0px; }"
                     "QTabBar::tab:selected { background: %3; color: %4; }")
          .arg(q(SOFT), q(TEXT), q(SURFACE), q(CONFIG_ACCENT)));
  tabs_->tabBar()->setFont(kit_font(Face::ui, 9));
  // The wider substitute faces must not push the last tab behind scroll arrows.
  tabs_->tabBar()->setUsesScrollButtons(false);
  auto* middle = new QWidget(this);
  auto* middle_layout = new QVBoxLayout(middle);
  middle_layout->setContentsMargins(12, 0, 12, 0);
  middle_layout->addWidget(tabs_);
  layout->addWidget(middle, 1);

  // The tabs appear in the order of these calls, so each index has to match the builder beside it.
  // The pages are children of tabs_, which must exist by now.
  build_geral(page(q(CONFIG_TABS[0])));
  build_cpu(page(q(CONFIG_TABS[1])));
  build_memoria(page(q(CONFIG_TABS[2])));
  build_gpu(page(q(CONFIG_TABS[3])));
  build_disco(page(q(CONFIG_TABS[4])));
  build_envio(page(q(CONFIG_TABS[5])));
  build_avancado(page(q(CONFIG_TABS[6])));

  auto* footer = new QWidget(this);
  auto* footer_layout = new QVBoxLayout(footer);
  footer_layout->setContentsMargins(18, 8, 18, 14);
  footer_layout->setSpacing(10);
  auto* rule = new QFrame(footer);
  rule->setFixedHeight(1);
  rule->setStyleSheet(QStringLiteral("background: %1;").arg(q(BORDER)));
  footer_layout->addWidget(rule);
  auto* close_row = new QHBoxLayout();
  close_row->addStretch(1);
  auto* close_button = flat_button(footer, "Fechar", BLACK, "#FFFFFF", Face::semibold, 20, 7);
  connect(close_button, &QPushButton::clicked, this, &QDialog::close);
  close_row->addWidget(close_button);
  footer_layout->addLayout(close_row);
  layout->addWidget(footer);

  // The pattern boxes are all unchecked and the device list is empty until this call.
  sync_controls_from_vars();
  place();
  // Modal by the window system's input grab; the caller's loop keeps running.
  setWindowModality(Qt::ApplicationModal);
  show();
  activateWindow();
}

// The watched values belong to the host, and a watcher left on one would write into a deleted
// control. This body runs before Qt deletes the child widgets, so the controls are still there
// while the watches end.
ConfigDialog::~ConfigDialog() {
  for (auto& u : unwatch_) u();
}

// Measures from the main window's outer frame, title bar included, on the screen that holds it;
// with no screen to ask, an area of 1280 by 800 is assumed. The size is fixed, so a tab taller
// than the dialog depends on its scroll area.
void ConfigDialog::place() {
  QWidget* host = app_.host_window();
  QScreen* screen = host->screen() != nullptr ? host->screen() : QGuiApplication::primaryScreen();
  const QRect area = screen != nullptr ? screen->geometry() : QRect(0, 0, 1280, 800);
  const QRect g = config_dialog_geometry(area, host->frameGeometry());
  setFixedSize(g.size());
  move(g.topLeft());
}

// While the pointer is over a page, the wheel scrolls that page, whatever control lies under it:
// a turn over a spin box or a list must never change a setting unseen.
class PageWheel : public QObject {
 public:
  // The filter sits on the whole application because a wheel event goes first to the control under
  // the pointer, not to the scroll area around it. As a child of the page it is deleted with the
  // page, and Qt then drops it from the application.
  explicit PageWheel(QScrollArea* page) : QObject(page), page_(page) {
    QCoreApplication::instance()->installEventFilter(this);
  }

 protected:
  // Returns true for a wheel turn over this page, even a part notch that moves nothing, so the
  // control below never receives it. Other events pass on, which lets the filters of several pages
  // work side by side.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Wheel || !watched->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(watched);
    // An open combo box list is a window of its own, which isAncestorOf() does not count as inside
    // the page, so it keeps its normal wheel scrolling.
    if (w != page_ && !page_->isAncestorOf(w)) return false;
    const int units = page_wheel_units(static_cast<QWheelEvent*>(event)->angleDelta().y());
    QScrollBar* bar = page_->verticalScrollBar();
    // A turn of -120 is -1 unit; with 350 visible pixels a unit is 35, so the bar goes down by 35.
    // The scroll bar itself holds the value to its range at both ends.
    bar->setValue(bar->value() - units * page_scroll_unit(page_->viewport()->height()));
    return true;
  }

 private:
  QScrollArea* page_;
};

// Adds the tab and returns the inner widget, not the scroll area, since that is what the builders
// fill through content(). The vertical bar is shown even on short pages, so the usable width is
// the same on each tab.
QWidget* ConfigDialog::page(const QString& title) {
  auto* scroll = new QScrollArea(tabs_);
  new PageWheel(scroll);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Lets the inner widget take the viewport's width; without it the page would stay at its own
  // preferred size.
  scroll->setWidgetResizable(true);
  scroll->setStyleSheet(QStringLiteral("QScrollArea { background: %1; }").arg(q(SURFACE)));
  auto* inner = new QWidget(scroll);
  // The name ties the background rule to this one widget; a rule without a selector would also
  // reach the controls inside it.
  inner->setObjectName(QStringLiteral("page"));
  inner->setStyleSheet(QStringLiteral("QWidget#page { background: %1; }").arg(q(SURFACE)));
  auto* l = new QVBoxLayout(inner);
  l->setContentsMargins(12, 10, 12, 10);
  l->setSpacing(6);
  // Keeps the rows of a short page together at the top instead of spreading them over the height.
  l->setAlignment(Qt::AlignTop);
  scroll->setWidget(inner);
  tabs_->addTab(scroll, QStringLiteral("  %1  ").arg(title));
  return inner;
}

// Appends at the end of the page, so the controls of a section have to be added after this call
// and before the next one.
QWidget* ConfigDialog::section(QWidget* p, std::string_view title, int gap_above) {
  if (gap_above > 0) content(p)->addSpacing(gap_above);
  auto* l = label(p, title, CONFIG_ACCENT, Face::semibold, 10);
  content(p)->addWidget(l);
  content(p)->addSpacing(3);
  auto* rule = new QFrame(p);
  rule->setFixedHeight(1);
  rule->setStyleSheet(QStringLiteral("background: %1;").arg(q(SOFT)));
  content(p)->addWidget(rule);
  content(p)->addSpacing(8);
  return l;
}

// Range and starting value are set before valueChanged is connected, so building a row never
// writes to the setting, even when the stored number lies outside the range and the box clamps it.
QSpinBox* ConfigDialog::row(QWidget* p, std::string_view caption,
                            Observable<int> SettingsVars::*var, std::string_view unit) {
  auto* line = new QHBoxLayout();
  line->addWidget(label(p, caption, TEXT, Face::ui, 10), 1);
  auto* spin = new BoundedSpin(p);
  const auto [lo, hi] = bounds_of(vars_, var);
  spin->setRange(lo, hi);
  spin->setSingleStep(1);
  // The value is taken on Enter, on leaving the box or on a step, not at each key; otherwise
  // typing 90 would first set the live setting to 9.
  spin->setKeyboardTracking(false);
  spin->setAlignment(Qt::AlignCenter);
  spin->setFont(kit_font(Face::ui, 10));
  spin->setFixedWidth(spin->fontMetrics().horizontalAdvance(QStringLiteral("000000")) + 28);
  spin->setStyleSheet(
      QStringLiteral("QSpinBox { background: %1; border: 1px solid %2; color: %3; }")
          .arg(q(SOFT), q(BORDER), q(TEXT)));
  Observable<int>& bound = vars_.*var;
  spin->setValue(bound.get());
  // The lambda holds a reference to the setting itself, which therefore has to outlive the
  // connection.
  connect(spin, &QSpinBox::valueChanged, this, [&bound](int v) { bound.set(v); });
  // Brings in changes made elsewhere, such as by a profile switch. Without the blocker, setValue()
  // would call bound.set() again from inside the notification. A number outside the range shows as
  // the nearest bound while the setting keeps its own.
  follow(bound, [spin](const int& v) {
    const QSignalBlocker quiet(spin);
    spin->setValue(v);
  });
  line->addWidget(spin);
  line->addSpacing(8);
  auto* unit_label = label(p, unit, MUTED, Face::ui, 9);
  // Gives short units such as "%" and "s" the same room as the long one, so the spin boxes of a
  // tab line up.
  unit_label->setMinimumWidth(
      unit_label->fontMetrics().horizontalAdvance(QStringLiteral("núcleos")));
  line->addWidget(unit_label);
  content(p)->addLayout(line);
  // Kept so that spin() can find the box by its member pointer.
  spins_.emplace_back(var, spin);
  return spin;
}

// Choosing a button stores its key in var and then calls chosen(), in that order, so the callback
// finds the new key already in place. The strings in choices are copied, so the list need not
// outlive the call.
void ConfigDialog::radios(QWidget* p, std::string_view caption, Observable<std::string>& var,
                          const std::vector<std::pair<std::string_view, std::string_view>>& choices,
                          const std::function<void(const std::string&)>& chosen) {
  content(p)->addWidget(label(p, caption, MUTED, Face::ui, 8));
  auto* line = new QHBoxLayout();
  line->setSpacing(12);
  // Sets of radio buttons on one page share the parent widget, so each set needs its own group to
  // be exclusive only within itself.
  auto* group = new QButtonGroup(p);
  std::vector<std::pair<std::string, QRadioButton*>> buttons;
  for (const auto& [key, text] : choices) {
    auto* r = new QRadioButton(q(text), p);
    r->setFont(kit_font(Face::ui, 9));
    // Set before the connection below, so opening the dialog does not count as a choice and starts
    // no profile switch.
    r->setChecked(var.get() == key);
    group->addButton(r);
    line->addWidget(r);
    buttons.emplace_back(std::string(key), r);
    connect(r, &QRadioButton::toggled, this, [&var, key = std::string(key), chosen](bool on) {
      // A change raises toggled twice, once for the button going off and once for the one coming
      // on; only the second is a choice.
      if (!on) return;
      var.set(key);
      chosen(key);
    });
  }
  line->addStretch(1);
  content(p)->addLayout(line);
  // Checking the new button makes the group uncheck the former one, whose toggled(false) the
  // handler above ignores. A value that matches no key leaves the former button checked, because
  // an exclusive group does not let its checked button be cleared.
  follow(var, [buttons](const std::string& v) {
    for (const auto& [key, r] : buttons) {
      const QSignalBlocker quiet(r);
      r->setChecked(key == v);
    }
  });
}

// The box starts from the value before it is connected, so building it writes nothing. It is
// returned already placed at the end of the page; a caller that wants it elsewhere has to take it
// out of that layout first.
QCheckBox* ConfigDialog::check(QWidget* p, std::string_view caption, Observable<bool>& var,
                               int size) {
  auto* box = new QCheckBox(q(caption), p);
  box->setFont(kit_font(Face::ui, size));
  box->setChecked(var.get());
  connect(box, &QCheckBox::toggled, this, [&var](bool on) { var.set(on); });
  follow(var, [box](const bool& on) {
    const QSignalBlocker quiet(box);
    box->setChecked(on);
  });
  content(p)->addWidget(box);
  return box;
}

// The list comes back empty and unconnected, for the caller to fill. Its width is width_chars
// times the width of a zero, whatever the entries' own length.
QComboBox* ConfigDialog::labeled_combo(QWidget* p, std::string_view caption, int width_chars) {
  content(p)->addWidget(label(p, caption, MUTED, Face::ui, 8));
  auto* combo = new QComboBox(p);
  combo->setEditable(false);
  combo->setFont(kit_font(Face::ui, 9));
  combo->setFixedWidth(combo->fontMetrics().horizontalAdvance(QLatin1Char('0')) * width_chars);
  auto* line = new QHBoxLayout();
  line->addWidget(combo);
  line->addStretch(1);
  content(p)->addLayout(line);
  return combo;
}

QSpinBox* ConfigDialog::spin(Observable<int> SettingsVars::*var) const {
  for (const auto& [v, s] : spins_) {
    if (v == var) return s;
  }
  return nullptr;
}

// ----- tabs -----

void ConfigDialog::build_geral(QWidget* p) {
  section(p, "Sessão");
  row(p, "Duração do teste", &SettingsVars::duration_var, "min");
}

void ConfigDialog::build_cpu(QWidget* p) {
  section(p, "Processador");
  // The buttons hand the host a key and nothing more; bound settings that the switch changes come
  // back to the rows below through their watchers.
  radios(p, "Perfil CPU", vars_.cpu_profile_var,
         {{"thermal", "Térmico"}, {"stability", "Estabilidade"}},
         [this](const std::string& key) { app_.apply_cpu_profile(key); });
  row(p, "Processos de CPU", &SettingsVars::cpu_workers_var, "núcleos");
  row(p, "Limite térmico CPU", &SettingsVars::temp_limit_var, "°C");
}

void ConfigDialog::build_memoria(QWidget* p) {
  section(p, "Memória");
  radios(p, "Perfil RAM", vars_.ram_profile_var,
         {{"quick", "Rápido"}, {"complete", "Completo"}, {"hunt", "Caça"}},
         [this](const std::string& key) {
           // An exception must not leave a Qt slot, so a failed switch ends here. The setting
           // already holds the chosen key by then, as radios() stores it first.
           try {
             app_.set_ram_profile(key);
           } catch (...) {
           }
         });
  row(p, "Meta de uso da RAM", &SettingsVars::ram_var, "%");
  row(p, "Espera bit-fade", &SettingsVars::ram_bitfade_var, "s");
  check(p, "Fase IMC/bandwidth (stress térmico — não é FAIL de DIMM)", vars_.ram_imc_stress_var);
  check(p, "Continuar após erro (Caça — mapear vários pontos)", vars_.ram_continue_var);
}

void ConfigDialog::build_gpu(QWidget* p) {
  // The dialog offers no control for these: they always hold these values here.
  vars_.gpu_backend_var.set("opencl");
  vars_.mats_var.set(true);
  vars_.adaptive_vram_var.set(true);
  vars_.graphics_present_var.set(false);

  section(p, "GPU");
  profile_combo_ = labeled_combo(p, "Perfil", 28);
  for (const std::string_view key : GPU_PROFILE_ORDER) {
    profile_combo_->addItem(q(gpu_profile_config(key).label));
  }
  // The activated signal comes from the operator's choice and not from setCurrentText(), so
  // sync_controls_from_vars() can move this list without starting a profile switch.
  connect(profile_combo_, &QComboBox::activated, this,
          [this](int i) { on_profile_selected(profile_combo_->itemText(i).toStdString()); });
  gpu_combo_ = labeled_combo(p, "Dispositivo", 40);
  // Stores the entry's text rather than its index; sync_controls_from_vars() later finds the
  // device again by that text.
  connect(gpu_combo_, &QComboBox::activated, this,
          [this](int i) { vars_.gpu_var.set(gpu_combo_->itemText(i).toStdString()); });
  section(p, "Limites", 6);
  row(p, "Limite térmico GPU", &SettingsVars::gpu_temp_limit_var, "°C");
  row(p, "Retomadas após TDR", &SettingsVars::tdr_resume_max_var, "x");
}

void ConfigDialog::build_disco(QWidget* p) {
  section(p, "Armazenamento");
  // The profile also moves the row below: sync_storage_profile() sets storage_size_var, and the
  // row's watcher shows the new number.
  radios(p, "Perfil SSD", vars_.storage_profile_var,
         {{"quick", "Rápido"}, {"complete", "Completo"}, {"hunt", "Caça falha"}},
         [this](const std::string& key) { sync_storage_profile(key); });
  row(p, "Arquivo do benchmark", &SettingsVars::storage_size_var, "MB");
}

void ConfigDialog::build_avancado(QWidget* p) {
  section(p, "Varredura VRAM");
  row(p, "Cobertura da VRAM", &SettingsVars::mats_coverage_var, "%");
  row(p, "Intervalo entre rodadas", &SettingsVars::mats_interval_var, "min");
  row(p, "Limite manual VRAM", &SettingsVars::vram_var, "%");

  section(p, "Tipos de teste", 8);
  auto* grid = new QGridLayout();
  grid->setHorizontalSpacing(16);
  grid->setVerticalSpacing(4);
  // Box i must stand for MATS_PATTERNS[i], because the two functions that read and set the boxes
  // pair them by index. Two columns are filled row by row: index 5 goes to row 2, column 1.
  for (std::size_t i = 0; i < MATS_PATTERNS.size(); ++i) {
    auto* box = new QCheckBox(q(MATS_PATTERNS[i].label), p);
    box->setFont(kit_font(Face::ui, 8));
    connect(box, &QCheckBox::toggled, this, [this] { on_patterns_changed(); });
    grid->addWidget(box, static_cast<int>(i / 2), static_cast<int>(i % 2));
    pattern_boxes_.push_back(box);
  }
  content(p)->addLayout(grid);
  // One watcher serves all the boxes, since they share a single text setting. The boxes are set
  // with their signals blocked, so this does not return to on_patterns_changed().
  follow(vars_.mats_patterns_var, [this](const std::string&) { sync_controls_from_vars(); });

  section(p, "Comportamento", 10);
  check(p, "Pulsar carga", vars_.gpu_pulse_var);
  check(p, "Continuar e mapear erros", vars_.mats_continue_var);

  section(p, "Atualização", 10);
  content(p)->addWidget(label(p, "Versão " + std::string(runtime::APP_VERSION), TEXT, Face::ui, 9));
  auto* update =
      flat_button(p, "Verificar atualização", CONFIG_ACCENT, "#FFFFFF", Face::semibold, 14, 7);
  connect(update, &QPushButton::clicked, this, [this] { app_.check_for_updates(true); });
  content(p)->addWidget(update);

  section(p, "Conta", 12);
  auto* account = flat_button(p, "Perfil da oficina…", SURFACE, TEXT, Face::ui, 12, 7, true);
  connect(account, &QPushButton::clicked, this, [this] { app_.open_user_panel(this); });
  content(p)->addWidget(account);
}

// ----- handlers -----

void ConfigDialog::sync_storage_profile(const std::string& key) {
  try {
    for (const auto& profile : diskevents::STORAGE_PROFILES) {
      if (profile.key == key && profile.size_mb > 0) {
        vars_.storage_size_var.set(static_cast<int>(profile.size_mb));
      }
    }
    const auto& panels = app_.panels();
    if (auto it = panels.find("ARMAZENAMENTO"); it != panels.end()) {
      it->second->refresh_profile(key);
    }
  } catch (...) {
  }
}

// Works back from label to key, because the list holds labels alone. A label that matches no
// profile falls back to "complete".
void ConfigDialog::on_profile_selected(const std::string& label_text) {
  std::string key = "complete";
  for (const std::string_view k : GPU_PROFILE_ORDER) {
    if (gpu_profile_config(k).label == label_text) {
      key = std::string(k);
      break;
    }
  }
  vars_.gpu_profile_var.set(key);
  // Not the full switch: the GPU tab's chips and its Hard Stress settings stay as they are.
  app_.apply_gpu_profile(key);
  // No watcher in this dialog follows gpu_profile_var, so the list is brought into step by this
  // call, along with the patterns the switch may have changed.
  sync_controls_from_vars();
}

// Rebuilds the whole setting from the boxes in table order: boxes 0 and 2 checked give their two
// tokens with one comma between them, and no box checked gives an empty text. A token in the old
// text that has no box is dropped.
void ConfigDialog::on_patterns_changed() {
  std::string joined;
  for (std::size_t i = 0; i < pattern_boxes_.size(); ++i) {
    if (!pattern_boxes_[i]->isChecked()) continue;
    if (!joined.empty()) joined += ',';
    joined += MATS_PATTERNS[i].token;
  }
  vars_.mats_patterns_var.set(joined);
}

void ConfigDialog::sync_controls_from_vars() {
  const std::vector<std::string> pieces = parse_csv(vars_.mats_patterns_var.get());
  for (std::size_t i = 0; i < pattern_boxes_.size(); ++i) {
    // Without the blocker, the first box to change would run on_patterns_changed() while the
    // others still show the old state, and that mix would overwrite the setting being read.
    const QSignalBlocker quiet(pattern_boxes_[i]);
    pattern_boxes_[i]->setChecked(std::find(pieces.begin(), pieces.end(), MATS_PATTERNS[i].token) !=
                                  pieces.end());
  }
  if (profile_combo_ != nullptr) {
    for (const auto& profile : GPU_PROFILES) {
      // A stored key that is not in the table leaves the list on its present entry.
      if (profile.key == vars_.gpu_profile_var.get()) {
        profile_combo_->setCurrentText(q(profile.label));
      }
    }
  }
  if (gpu_combo_ != nullptr) {
    const QSignalBlocker quiet(gpu_combo_);
    // Refilled from the host at each call, so the entries match its present GPU list; an empty one
    // shows a single entry that says so.
    gpu_combo_->clear();
    if (app_.gpus().empty()) {
      gpu_combo_->addItem(q(NO_GPU_ENTRY));
    } else {
      for (const std::string& g : app_.gpus()) gpu_combo_->addItem(q(g));
    }
    // A device that is no longer listed gives -1, and the first entry is shown instead; gpu_var
    // keeps its text until the operator picks another.
    const int at = gpu_combo_->findText(q(vars_.gpu_var.get()));
    gpu_combo_->setCurrentIndex(std::max(at, 0));
  }
}

}  // namespace orvo::window
