/*
 * Turns the Hard Stress settings into a drop-down, a chip text and a marked choice, and writes a
 * pick back to them. The menu reads the settings once, while it is built, to mark the current
 * scene and length; after that it only passes clicks to its two callbacks, which also decide
 * whether a pick closes it. The apply functions do the writing, in a fixed order around the hooks,
 * because a hook may touch the same settings. A menu that has been built still needs open(), which
 * sizes, places and shows it.
 */
#include "testpanels/hard_stress_menu.h"

#include <QEnterEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "engines/gpu_hard_stress_scenes.h"
#include "runtime/ui/qt_text.h"
#include "window/kit/fonts.h"
#include "window/kit/palette.h"

namespace orvo::testpanels {

using runtime::ui::q;
using window::Face;
using window::kit_font;

namespace {

// A box that runs on_click on a left press anywhere inside it (labels let the press through) and
// reports the pointer entering and leaving.
class ClickFrame : public QFrame {
 public:
  ClickFrame(QWidget* parent, std::function<void()> on_click)
      : QFrame(parent), on_click_(std::move(on_click)) {
    setCursor(Qt::PointingHandCursor);
  }
  std::function<void(bool)> on_hover;

 protected:
  // A left press ends here and is not passed on, and the frame does nothing more after the
  // callback, which may close the menu the frame sits in. Other buttons keep the usual handling.
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && on_click_) {
      on_click_();
      return;
    }
    QFrame::mousePressEvent(event);
  }
  void enterEvent(QEnterEvent* event) override {
    if (on_hover) on_hover(true);
    QFrame::enterEvent(event);
  }
  void leaveEvent(QEvent* event) override {
    if (on_hover) on_hover(false);
    QFrame::leaveEvent(event);
  }

 private:
  std::function<void()> on_click_;
};

QLabel* label(QWidget* parent, std::string_view text, Face face, int size, std::string_view colour,
              std::string_view background) {
  auto* l = new QLabel(q(text), parent);
  l->setFont(kit_font(face, size));
  l->setStyleSheet(
      QStringLiteral("color: %1; background: %2; border: 0px;").arg(q(colour), q(background)));
  return l;
}

// The labels inside a row or box are transparent, so the box's ground is the one to change.
void paint_ground(QWidget* w, const std::string& name, const std::string& ground) {
  w->setStyleSheet(
      QStringLiteral("QFrame#%1 { background: %2; border: 0px; }").arg(q(name), q(ground)));
}

QFrame* rule(QWidget* parent) {
  auto* r = new QFrame(parent);
  r->setFixedHeight(1);
  r->setStyleSheet(QStringLiteral("background: %1; border: 0px;").arg(q(window::SOFT)));
  return r;
}

// Zero, infinity and NaN all count as no length set; a negative length is returned as it is.
double length_or(const window::SettingsVars& vars, double fallback) {
  const double s = vars.hard_stress_seconds_var.get();
  return std::isfinite(s) && s != 0 ? s : fallback;
}

}  // namespace

// The result points into HARD_STRESS_OPTIONS itself and is null for an unknown id.
const HardStressOption* find_hard_stress_option(std::string_view id) {
  for (const auto& o : HARD_STRESS_OPTIONS) {
    if (o.id == id) return &o;
  }
  return nullptr;
}

// Maps any stored length to the nearest row on offer, so one is marked even for a length no row
// has. The cut at 750 s lies midway between 600 and 900: 700 s with a window marks "aberto_10",
// 800 s "aberto_15". Only the window rows have a short choice, so 120 s without a window marks
// "fechado_10".
std::string hard_stress_current_id(const window::SettingsVars& vars) {
  if (!vars.hard_stress_gpu_var.get()) return "off";
  const double s = length_or(vars, 600);
  if (vars.hard_stress_present_var.get()) {
    if (s < 180) return "aberto_2";
    return s < 750 ? "aberto_10" : "aberto_15";
  }
  return s < 750 ? "fechado_10" : "fechado_15";
}

HardStressChip hard_stress_chip(const window::SettingsVars& vars, const std::string& profile) {
  HardStressChip chip;
  chip.on = vars.hard_stress_gpu_var.get();
  if (!chip.on) {
    chip.button = "Hard Stress GPU ▾";
    chip.hint = "opcional · escolha no menu";
    return chip;
  }
  const double s = vars.hard_stress_seconds_var.get();
  // The profile matters only when the stored length is not a finite number: 15 minutes for "hunt",
  // 10 for the rest. Otherwise the length is rounded down to whole minutes but never below 1, so
  // 630 s reads 10 and 30 s reads 1.
  long minutes = profile == "hunt" ? 15 : 10;
  if (std::isfinite(s)) minutes = std::max(1L, static_cast<long>(std::floor(s / 60.0)));
  // This local hides the namespace of the same name for the rest of the function.
  const bool window = vars.hard_stress_present_var.get();
  const std::string scene = engines::scene_label_pt(vars.hard_stress_scene_var.get());
  const std::string m = std::to_string(minutes);
  chip.button = "Hard Stress: " + std::string(window ? "ABERTO" : "FECHADO") + " " + m + "m · " +
                scene + " ▾";
  chip.hint = scene + (window ? " · janela · ~" : " · sem janela · ~") + m + " min";
  return chip;
}

void apply_hard_stress_option(window::SettingsVars& vars, const HardStressOption& option,
                              const HardStressHooks& hooks) {
  // The switch and the window choice are set before the profile hook runs, so it already sees the
  // new pick. The length is written after it, so whatever the hook does to the length does not
  // last. An option without a positive length stores 600.
  vars.hard_stress_gpu_var.set(option.on);
  vars.hard_stress_present_var.set(option.window);
  if (hooks.set_gpu_profile) hooks.set_gpu_profile(vars.gpu_profile_var.get());
  vars.hard_stress_seconds_var.set(option.seconds > 0 ? option.seconds : 600.0);
  // Comes last, so the adjustment works from the length just stored.
  if (hooks.ensure_duration) {
    try {
      hooks.ensure_duration();
    } catch (...) {
      // The duration stays as it was; the pick itself stands.
    }
  }
}

void apply_hard_stress_scene(window::SettingsVars& vars, std::string_view scene,
                             const HardStressHooks& hooks) {
  // A change of scene must not change the length. It is read before the profile hook and written
  // back at the end, which undoes anything the hook did to it; the scene is also set after the
  // hook for the same reason.
  const double kept = vars.hard_stress_seconds_var.get();
  if (hooks.set_gpu_profile) hooks.set_gpu_profile(vars.gpu_profile_var.get());
  vars.hard_stress_scene_var.set(scene.empty() ? "donut" : std::string(scene));
  vars.hard_stress_seconds_var.set(kept);
}

// Lines the menu's right edge up with the button's, 4 pixels below it, and keeps 8 pixels free at
// the screen's sides. A button 200 wide at x 1000 gives a width of 340 and a left of 1000 + 200 -
// 340 = 860. At x 50 the sum is -90, so the left clamp moves it to 8 on a screen starting at 0.
// The left clamp runs last and wins when both apply.
QRect hard_stress_menu_geometry(const std::optional<QRect>& button, const QRect& screen,
                                int content_height) {
  if (!button) return {200, 200, 340, content_height};
  const int width = std::max(340, button->width());
  int left = button->x() + button->width() - width;
  left = std::min(left, screen.x() + screen.width() - 8 - width);
  left = std::max(left, screen.x() + 8);
  return {left, button->y() + button->height() + 4, width, content_height};
}

HardStressMenu::HardStressMenu(QWidget* anchor, const window::SettingsVars& vars,
                               std::string accent,
                               std::function<void(const HardStressOption&)> on_option,
                               std::function<void(const std::string&)> on_scene)
    : QFrame(anchor, Qt::Popup | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      anchor_(anchor),
      accent_(std::move(accent)),
      marked_option_(hard_stress_current_id(vars)) {
  // Closing also destroys the menu, so an owner needs a pointer that notices this. Qt puts the
  // deletion off until control returns to the event loop, which lets a click inside the menu close
  // it.
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(QStringLiteral("hardStressMenu"));
  // Limited to the menu by name, as the boxes, rows and labels inside are QFrames too and would
  // each get the border.
  setStyleSheet(QStringLiteral("QFrame#hardStressMenu { background: %1; border: 1px solid %2; }")
                    .arg(q(window::SURFACE), q(window::BORDER)));
  const std::string white(window::SURFACE);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(1, 1, 1, 1);
  outer->setSpacing(0);

  auto* head = new QVBoxLayout();
  head->setContentsMargins(14, 12, 14, 8);
  head->setSpacing(2);
  head->addWidget(label(this, "Hard Stress GPU", Face::semibold, 11, window::TEXT, white));
  auto* sub = label(this, "ABERTO = janela com gráfico · FECHADO = sem janela (VRAM/W)", Face::ui,
                    8, window::MUTED, white);
  sub->setWordWrap(true);
  sub->setMaximumWidth(320);
  head->addWidget(sub);
  outer->addLayout(head);
  outer->addWidget(rule(this));

  auto* scenes = new QVBoxLayout();
  scenes->setContentsMargins(14, 8, 14, 8);
  scenes->setSpacing(4);
  scenes->addWidget(label(this, "CENA", Face::semibold, 7, window::MUTED, white));
  auto* scene_row = new QHBoxLayout();
  scene_row->setSpacing(6);
  const std::string current_scene = vars.hard_stress_scene_var.get();
  for (const auto& s : HARD_STRESS_SCENE_BOXES) {
    const std::string key(s.key);
    const bool marked = key == current_scene;
    // Stays unset when the stored scene has no box here; then no box is highlighted.
    if (marked) marked_scene_ = key;
    // The key is copied into the callback because the box outlives this loop. The callback is
    // called unchecked, so the menu must be given one.
    auto* box = new ClickFrame(this, [on_scene, key] { on_scene(key); });
    box->setObjectName(q("scene_" + key));
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(8, 5, 8, 5);
    col->setSpacing(1);
    const std::string ground = marked ? window::tint(accent_, 0.14) : std::string(window::SOFT);
    col->addWidget(
        label(box, s.title, Face::semibold, 8, marked ? accent_ : window::TEXT, "transparent"));
    col->addWidget(label(box, s.subtitle, Face::ui, 7, window::MUTED, "transparent"));
    paint_ground(box, "scene_" + key, ground);
    scenes_[key] = box;
    scene_row->addWidget(box, 1);
  }
  scenes->addLayout(scene_row);
  outer->addLayout(scenes);
  outer->addWidget(rule(this));

  for (const auto& o : HARD_STRESS_OPTIONS) {
    const std::string id(o.id);
    const bool marked = id == marked_option_;
    // The reference is to the table's own element, not to a loop copy, so it still holds when the
    // row is clicked later.
    auto* row = new ClickFrame(this, [on_option, &o] { on_option(o); });
    const std::string name = "option_" + id;
    row->setObjectName(q(name));
    auto* col = new QVBoxLayout(row);
    col->setContentsMargins(14, 6, 14, 6);
    col->setSpacing(1);
    const std::string ground = marked ? window::tint(accent_, 0.14) : white;
    auto* line = new QHBoxLayout();
    line->setSpacing(6);
    line->addWidget(label(row, marked ? "●" : "○", Face::ui, 9, marked ? accent_ : window::FAINT,
                          "transparent"));
    line->addWidget(
        label(row, o.title, Face::semibold, 9, marked ? accent_ : window::TEXT, "transparent"));
    // The row that turns Hard Stress off gets no window badge, since the choice means nothing
    // there.
    if (o.on) {
      line->addWidget(label(row, o.window ? "  ABERTO" : "  FECHADO", Face::ui, 7, window::MUTED,
                            "transparent"));
    }
    line->addStretch(1);
    col->addLayout(line);
    auto* text = label(row, o.subtitle, Face::ui, 8, window::MUTED, "transparent");
    text->setWordWrap(true);
    text->setMaximumWidth(300);
    text->setContentsMargins(20, 0, 0, 0);
    col->addWidget(text);
    paint_ground(row, name, ground);
    // The marked row has no hover effect: leaving it would paint it white and lose the mark. The
    // row is captured by pointer, which is fine as the row itself holds the callback.
    if (!marked) {
      row->on_hover = [this, row, name, white](bool inside) {
        paint_ground(row, name, inside ? window::tint(accent_, 0.08) : white);
      };
    }
    rows_[id] = row;
    outer->addWidget(row);
  }

  auto* foot = new QFrame(this);
  foot->setObjectName(QStringLiteral("hardStressFoot"));
  foot->setStyleSheet(
      QStringLiteral("QFrame#hardStressFoot { background: %1; }").arg(q(window::SOFT)));
  auto* foot_row = new QHBoxLayout(foot);
  foot_row->setContentsMargins(14, 6, 14, 6);
  foot_row->addWidget(label(foot, "Esc fecha · opt-in (não liga sozinho no perfil)", Face::ui, 7,
                            window::MUTED, window::SOFT));
  foot_row->addStretch(1);
  auto* close_box = new ClickFrame(foot, [this] { close(); });
  auto* close_col = new QHBoxLayout(close_box);
  close_col->setContentsMargins(0, 0, 0, 0);
  close_ = label(close_box, "Fechar", Face::semibold, 8, accent_, window::SOFT);
  close_col->addWidget(close_);
  foot_row->addWidget(close_box);
  outer->addWidget(foot);
}

QWidget* HardStressMenu::option_row(const std::string& id) const {
  auto it = rows_.find(id);
  return it == rows_.end() ? nullptr : it->second;
}

QWidget* HardStressMenu::scene_box(const std::string& key) const {
  auto it = scenes_.find(key);
  return it == scenes_.end() ? nullptr : it->second;
}

// The size is settled first, because the placing needs the content's height. Button and screen are
// both in global coordinates, so a button on a second monitor is clamped to that monitor. With the
// anchor gone or hidden, the menu opens at the fixed spot 200, 200.
void HardStressMenu::open() {
  adjustSize();
  std::optional<QRect> button;
  QRect screen(0, 0, 1920, 1080);
  if (anchor_ && anchor_->isVisible()) {
    button = QRect(anchor_->mapToGlobal(QPoint(0, 0)), anchor_->size());
    if (QScreen* s = anchor_->screen()) screen = s->geometry();
  } else if (QScreen* s = QGuiApplication::primaryScreen()) {
    screen = s->geometry();
  }
  setGeometry(hard_stress_menu_geometry(button, screen, sizeHint().height()));
  show();
  activateWindow();
  // Key presses go to the focused widget, so the menu takes the focus for Escape to reach
  // keyPressEvent.
  setFocus(Qt::PopupFocusReason);
}

void HardStressMenu::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QFrame::keyPressEvent(event);
}

}  // namespace orvo::testpanels
