#include "window/kit/style.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QStyle>

#include "testing/qt_test_app.h"
#include "window/kit/fonts.h"
#include "window/kit/palette.h"

namespace orvo::window {
namespace {

TEST(Style, FusionUnderThePaletteWithTheWindowsFontsMappedKeepingSizes) {
  QApplication& app = orvo::testing::test_app();
  install_app_style(app);
  EXPECT_EQ(app.style()->name().toLower(), "fusion");
  EXPECT_EQ(app.palette().color(QPalette::Window).name().toUpper().toStdString(), BG);
  EXPECT_EQ(app.palette().color(QPalette::Highlight).name().toStdString(), "#c8d8fa");

  const struct {
    Face face;
    int size;
    const char* family;
    bool bold;
  } cases[] = {{Face::ui, 8, "Segoe UI", false},
               {Face::semibold, 14, "Segoe UI", true},
               {Face::mono, 9, "Consolas", false}};
  for (const auto& c : cases) {
    const QFont f = kit_font(c.face, c.size);
    EXPECT_EQ(f.family().toStdString(), c.family);
    EXPECT_EQ(f.pointSize(), c.size);
    EXPECT_EQ(f.weight() > QFont::Normal, c.bold);
  }
  // Where the Windows families are missing, they resolve to the DejaVu ones.
  EXPECT_EQ(QFont::substitute("Segoe UI").toLower().toStdString(), "dejavu sans");
  EXPECT_EQ(QFont::substitute("Segoe UI Semibold").toLower().toStdString(), "dejavu sans");
  EXPECT_EQ(QFont::substitute("Consolas").toLower().toStdString(), "dejavu sans mono");
  const QFontInfo shown(kit_font(Face::mono, 9));
  if (!QFontInfo(QFont("Consolas")).exactMatch()) {
    EXPECT_EQ(shown.family().toStdString(), "DejaVu Sans Mono");
    EXPECT_EQ(shown.pointSize(), 9);
  }
}

}  // namespace
}  // namespace orvo::window
