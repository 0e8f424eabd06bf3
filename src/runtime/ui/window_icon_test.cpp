#include "runtime/ui/window_icon.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <algorithm>
#include <fstream>

#include "runtime/portable_assets.h"
#include "testing/qt_test_app.h"
#include "testing/test_util.h"

namespace orvo::runtime::ui {
namespace {
namespace fs = std::filesystem;

void png(const fs::path& p, int width, int height, QColor fill = Qt::darkGreen) {
  fs::create_directories(p.parent_path());
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(fill);
  ASSERT_TRUE(image.save(QString::fromStdString(p.string()), "PNG"));
}

QList<int> sides(const QIcon& icon) {
  QList<int> out;
  for (const auto& s : icon.availableSizes()) out.push_back(s.width());
  std::sort(out.begin(), out.end());
  return out;
}

// Each case starts from a program without a default icon.
struct FreshApp {
  FreshApp() {
    orvo::testing::test_app();
    QApplication::setWindowIcon(QIcon());
  }
  ~FreshApp() { QApplication::setWindowIcon(QIcon()); }
};

TEST(WindowIcon, TakesWhatTheAssetsFolderHoldsCutDownTo64) {
  const struct {
    bool big, small, garbage;
    std::string stem;
    QList<int> sizes;
  } cases[] = {
      {true, true, false, "app_icon", {32, 64}},
      {false, true, false, "app_icon", {32}},
      {true, false, false, "app_icon", {64}},
      {false, false, true, "app_icon", {}},  // unreadable images leave the window as it was
      {true, true, false, "outro", {}},      // another stem finds nothing here
      {false, false, false, "app_icon", {}},
  };
  for (const auto& c : cases) {
    FreshApp app;
    testing::TempDir root;
    if (c.big) png(root / "assets" / "app_icon_256.png", 256, 256);
    if (c.small) png(root / "assets" / "app_icon.png", 32, 32);
    if (c.garbage) {
      fs::create_directories(root / "assets");
      std::ofstream(root / "assets" / "app_icon_256.png") << "not an image";
      std::ofstream(root / "assets" / "app_icon.png") << "";
    }
    QWidget top;
    auto* child = new QWidget(&top);
    apply_window_icon(child, {root.path()}, c.stem);
    EXPECT_EQ(sides(child->windowIcon()), c.sizes) << c.stem << c.big << c.small;
    EXPECT_EQ(sides(top.windowIcon()), c.sizes) << "the top-level window gets it too";
  }
}

TEST(WindowIcon, ADialogOpenedLaterCarriesTheIcon) {
  FreshApp app;
  testing::TempDir root;
  png(root / "assets" / "app_icon_256.png", 256, 256);
  QWidget main_window;
  apply_window_icon(&main_window, {root.path()}, "app_icon");
  QDialog later;
  EXPECT_EQ(sides(later.windowIcon()), QList<int>{64});
}

TEST(WindowIcon, PicturesAreLaidOverDarkAndCutDownOnlyWhenLarge) {
  const struct {
    int width, height, want_width, want_height;
  } cases[] = {{48, 48, 48, 48}, {256, 256, 64, 64}, {300, 100, 64, 64}, {64, 64, 64, 64}};
  for (const auto& c : cases) {
    testing::TempDir dir;
    png(dir / "i.png", c.width, c.height, Qt::transparent);
    const QImage picture = icon_picture(dir / "i.png");
    EXPECT_EQ(picture.size(), QSize(c.want_width, c.want_height)) << c.width << "x" << c.height;
    EXPECT_EQ(picture.pixelColor(0, 0), QColor(14, 14, 18)) << "transparent parts come out dark";
  }
  EXPECT_TRUE(icon_picture("/nonexistent.png").isNull());
}

TEST(WindowIcon, FilesAreLookedUpRootByRoot) {
  testing::TempDir a, b;
  png(b / "assets" / "app_icon.png", 16, 16);
  png(b / "assets" / "app_icon_256.png", 16, 16);
  testing::write_text(b / "assets" / "app_icon.ico", "ico");
  png(a / "assets" / "app_icon.png", 16, 16);
  const auto [ico, small, big] = icon_paths({a.path(), b.path()});
  EXPECT_EQ(ico, b / "assets" / "app_icon.ico");
  EXPECT_EQ(small, a / "assets" / "app_icon.png") << "the first root wins";
  EXPECT_EQ(big, b / "assets" / "app_icon_256.png");
  EXPECT_EQ(asset_path("app_icon.png", {a.path(), b.path()}), a / "assets" / "app_icon.png");
  EXPECT_EQ(asset_path("logo_orvo.png", {a.path(), b.path()}), std::nullopt);
}

TEST(WindowIcon, AssetsInThePackageDataFolderBesideTheProgramAreFound) {
  const auto roots = asset_roots();
  const std::vector<fs::path> want{app_dir(), app_dir() / "_internal"};
  EXPECT_EQ(roots, want);
  testing::TempDir app;
  for (const auto* name : {"app_icon.ico", "app_icon.png", "app_icon_256.png"}) {
    testing::write_text(app / "_internal" / "assets" / name, "x");
  }
  for (const auto& f : icon_paths({app.path(), app / "_internal"})) {
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->parent_path(), app / "_internal" / "assets");
  }
}

TEST(WindowIcon, TheNativeCopyHasAnAsciiNameAndFallsBackToTheAsset) {
  EXPECT_EQ(ascii_icon_copy_name("app_icon"), "OrvoVantrex_app_icon_1_1_76.ico");
  testing::TempDir dir;
  testing::write_text(dir / "ícone" / "app_icon.ico", "ICO DATA");
  const fs::path copy = ascii_icon_copy(dir / "ícone" / "app_icon.ico", dir.path(), "app_icon");
  EXPECT_EQ(copy, dir / "OrvoVantrex_app_icon_1_1_76.ico");
  EXPECT_EQ(testing::slurp(copy), "ICO DATA");
  // A temporary folder that cannot be written leaves the asset's own path.
  const fs::path fallback =
      ascii_icon_copy(dir / "ícone" / "app_icon.ico", dir / "missing" / "folder", "app_icon");
  EXPECT_EQ(fallback, dir / "ícone" / "app_icon.ico");
}

TEST(WindowIcon, NeverFails) {
  FreshApp app;
  apply_window_icon(nullptr);
  apply_window_icon(nullptr, {fs::path("/nonexistent")}, "app_icon");
  QWidget w;
  apply_window_icon(&w, {fs::path("/nonexistent")}, "app_icon");
  EXPECT_TRUE(w.windowIcon().availableSizes().isEmpty());
}

}  // namespace
}  // namespace orvo::runtime::ui
