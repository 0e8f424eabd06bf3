#include "window/kit/fonts.h"

#include <QStringList>

namespace orvo::window {

QFont kit_font(Face face, int point_size) {
  QFont f(face == Face::mono ? QStringLiteral("Consolas") : QStringLiteral("Segoe UI"));
  f.setPointSize(point_size);
  if (face == Face::semibold) f.setWeight(QFont::DemiBold);
  return f;
}

void install_font_substitutions() {
  // Qt consults a substitution only when the named family is missing, so on Windows these are
  // never used.
  const auto sans = QStringLiteral("DejaVu Sans");
  if (!QFont::substitutes(QStringLiteral("Segoe UI")).contains(sans)) {
    QFont::insertSubstitution(QStringLiteral("Segoe UI"), sans);
    QFont::insertSubstitution(QStringLiteral("Segoe UI Semibold"), sans);
    QFont::insertSubstitution(QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"));
  }
}

}  // namespace orvo::window
