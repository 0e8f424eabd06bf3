/*
 * Turns the kit's colour strings and fonts into Qt's application palette, a shared style sheet and
 * ready-styled labels and buttons. The application-wide setup gives widgets their default look,
 * and the style sheets override it for tables, notebooks and the kit's own controls. The same
 * colour constants feed both routes, so a changed constant reaches the palette and the sheets
 * together.
 */
#include "window/kit/style.h"

#include <QColor>
#include <QPalette>
#include <QStyleFactory>

#include "runtime/ui/qt_text.h"
#include "window/kit/fonts.h"
#include "window/kit/palette.h"

namespace orvo::window {
namespace {

QColor colour(std::string_view hex) { return {runtime::ui::q(hex)}; }

}  // namespace

void install_app_style(QApplication& app) {
  install_font_substitutions();
  // Qt returns null for a style it does not have, and the current style then stays. The
  // application takes ownership of the new one. The palette follows because a style switch can
  // bring in colours of its own.
  if (auto* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(fusion);
  QPalette p;
  p.setColor(QPalette::Window, colour(BG));
  p.setColor(QPalette::WindowText, colour(TEXT));
  p.setColor(QPalette::Base, colour(SURFACE));
  p.setColor(QPalette::AlternateBase, colour(SOFT));
  p.setColor(QPalette::Text, colour(TEXT));
  p.setColor(QPalette::PlaceholderText, colour(FAINT));
  p.setColor(QPalette::Button, colour(SURFACE));
  p.setColor(QPalette::ButtonText, colour(TEXT));
  p.setColor(QPalette::Highlight, colour(tint(BLUE, 0.25)));
  p.setColor(QPalette::HighlightedText, colour(TEXT));
  p.setColor(QPalette::ToolTipBase, colour(SURFACE));
  p.setColor(QPalette::ToolTipText, colour(TEXT));
  // Setting a role without a group writes it for all groups, so these disabled colours must come
  // after the general ones or they would be overwritten.
  p.setColor(QPalette::Disabled, QPalette::WindowText, colour(FAINT));
  p.setColor(QPalette::Disabled, QPalette::Text, colour(FAINT));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, colour(FAINT));
  app.setPalette(p);
  app.setFont(kit_font(Face::ui, 9));
}

QString tree_style_sheet() {
  const auto c = [](std::string_view hex) { return runtime::ui::q(hex); };
  // The placeholders are numbered by argument order: %1 surface, %2 text, %3 selection, %4 soft,
  // %5 muted, %6 background. Several are used more than once, so a new colour belongs at the end
  // of the list.
  return QStringLiteral(
             "QTreeView { background: %1; color: %2; border: 0px;"
             " font-family: 'Segoe UI'; font-size: 8pt; }"
             "QTreeView::item { height: 22px; }"
             "QTreeView::item:selected { background: %3; color: %2; }"
             "QHeaderView::section { background: %4; color: %5; border: 0px; padding: 2px 4px;"
             " font-family: 'Segoe UI'; font-weight: 600; font-size: 8pt; }"
             "QTabWidget::pane { background: %6; border: 0px; margin: 0px; }"
             "QTabBar::tab { background: %4; color: %5; padding: 6px 14px; border: 0px;"
             " font-family: 'Segoe UI'; font-weight: 600; font-size: 8pt; }"
             "QTabBar::tab:selected { background: %1; color: %2; }")
      .arg(c(SURFACE), c(TEXT), c(tint(BLUE, 0.25)), c(SOFT), c(MUTED), c(BG));
}

// The sheet is appended, which keeps the host's own rules, but a second call on the same host adds
// a second copy. A null host is ignored.
void tree_style(QWidget* host) {
  if (host) host->setStyleSheet(host->styleSheet() + tree_style_sheet());
}

// The rule has no selector and so applies to the label and any children. The parent owns the
// label. The colour parameter hides the helper of the same name, so the string goes into the sheet
// directly.
QLabel* kit_label(QWidget* parent, std::string_view text, Face face, int size,
                  std::string_view colour) {
  auto* l = new QLabel(runtime::ui::q(text), parent);
  l->setFont(kit_font(face, size));
  l->setStyleSheet(
      QStringLiteral("color: %1; background: transparent;").arg(runtime::ui::q(colour)));
  return l;
}

QPushButton* kit_button(QWidget* parent, std::string_view text, std::string_view ground,
                        std::string_view colour, Face face, int pad_x, int pad_y, bool framed) {
  using runtime::ui::q;
  auto* b = new QPushButton(q(text), parent);
  b->setFlat(true);
  b->setFont(kit_font(face, 9));
  b->setCursor(Qt::PointingHandCursor);
  // The first call fills %1 to %3, then each later one fills the lowest number left. Vertical
  // padding must come first, as style sheets expect: pad_x 12 and pad_y 4 give "padding: 4px
  // 12px".
  b->setStyleSheet(
      QStringLiteral("QPushButton { background: %1; color: %2; border: %3; "
                     "padding: %4px %5px; }")
          .arg(q(ground), q(colour),
               framed ? QStringLiteral("1px solid %1").arg(q(BORDER)) : QStringLiteral("0px"))
          .arg(pad_y)
          .arg(pad_x));
  return b;
}

}  // namespace orvo::window
