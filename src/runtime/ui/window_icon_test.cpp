#include "runtime/ui/window_icon.h"

#include <gtest/gtest.h>

#include <QImage>
#include <fstream>

#include "testing/qt_test_app.h"
#include "testing/test_util.h"

namespace orvo::runtime::ui {
namespace {
namespace fs = std::filesystem;

void png(const fs::path& p, int side) {
  QImage image(side, side, QImage::Format_ARGB32);
  image.fill(Qt::darkGreen);
  ASSERT_TRUE(image.save(QString::fromStdString(p.string()), "PNG"));
}

QList<int> sides(const QWidget& w) {
  QList<int> out;
  for (const auto& s : w.windowIcon().availableSizes()) out.push_back(s.width());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WindowIcon, TakesWhatTheAssetsFolderHolds) {
  orvo::testing::test_app();
  const struct {
    bool big, small, garbage;
    std::string stem;
    QList<int> sizes;
  } cases[] = {
      {true, true, false, "app_icon", {32, 256}},
      {false, true, false, "app_icon", {32}},
      {true, false, false, "app_icon", {256}},
      {false, false, true, "app_icon", {}},  // unreadable images leave the window as it was
      {true, true, false, "outro", {}},      // another stem finds nothing here
      {false, false, false, "app_icon", {}},
  };
  for (const auto& c : cases) {
    testing::TempDir assets;
    if (c.big) png(assets / "app_icon_256.png", 256);
    if (c.small) png(assets / "app_icon.png", 32);
    if (c.garbage) {
      std::ofstream(assets / "app_icon_256.png") << "not an image";
      std::ofstream(assets / "app_icon.png") << "";
    }
    QWidget top;
    auto* child = new QWidget(&top);
    apply_window_icon(child, assets.path(), c.stem);
    EXPECT_EQ(sides(*child), c.sizes) << c.stem << c.big << c.small;
    EXPECT_EQ(sides(top), c.sizes) << "the top-level window gets it too";
  }
}

TEST(WindowIcon, NeverFails) {
  orvo::testing::test_app();
  apply_window_icon(nullptr);
  apply_window_icon(nullptr, "/nonexistent", "app_icon");
  QWidget w;
  apply_window_icon(&w, "/nonexistent/assets", "app_icon");
  EXPECT_TRUE(w.windowIcon().availableSizes().isEmpty());
}

}  // namespace
}  // namespace orvo::runtime::ui
