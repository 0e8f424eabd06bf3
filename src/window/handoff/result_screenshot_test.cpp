/*
 * Checks window captures by reading the PNG files back from disk and looking at the folders around
 * them. The fixture calls test_app before a test body builds a widget, since Qt needs its
 * application object first. It then supplies options with a temporary folder, a frozen clock and
 * no settling delay, so names and sizes can be compared exactly. Captures and discards run in
 * sequence within a test, and the state of the folder afterwards shows what was left behind.
 */
#include "window/handoff/result_screenshot.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>

#include "testing/qt_test_app.h"
#include "testing/test_util.h"

namespace orvo::window {
namespace {

namespace fs = std::filesystem;
using orvo::testing::TempDir;

std::tm fixed_time() {
  std::tm t{};
  t.tm_year = 2024 - 1900;
  // Months count from 0, so 2 is March and the stamp reads 20240307_090503.
  t.tm_mon = 2;
  t.tm_mday = 7;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 3;
  return t;
}

class ResultScreenshot : public ::testing::Test {
 protected:
  ResultScreenshot() { orvo::testing::test_app(); }
  ScreenshotOptions options() const {
    return {.folder = dir_.path(), .local_now = fixed_time, .settle_ms = 0};
  }
  TempDir dir_;
};

TEST_F(ResultScreenshot, AnOffscreenWindowGivesAPng) {
  QLabel window("RESULTADO: PASSOU");
  window.setWindowTitle("Resultado");
  window.resize(420, 260);
  window.show();
  const auto path = capture_window_png(&window, kScreenshotMaxSide, options());
  ASSERT_TRUE(path);
  EXPECT_EQ(path->filename(), "orvo_result_20240307_090503.png");
  EXPECT_EQ(path->parent_path().parent_path(), dir_.path()) << "in a folder of its own";
  const QImage png(QString::fromStdString(path->string()), "PNG");
  ASSERT_FALSE(png.isNull());
  // The image holds device pixels: at a ratio of 2 it would be 840 by 520, and the division brings
  // it back to 420 by 260.
  EXPECT_EQ(png.size() / window.devicePixelRatio(), QSize(420, 260));
}

TEST_F(ResultScreenshot, ALargeWindowIsShrunkToTheLongestSide) {
  QWidget window;
  window.resize(2560, 1600);
  const auto path = capture_window_png(&window, kScreenshotMaxSide, options());
  ASSERT_TRUE(path);
  // The longest side goes from 2560 to 1600, a factor of 0.625, and 1600 times 0.625 gives the
  // height of 1000.
  EXPECT_EQ(QImage(QString::fromStdString(path->string()), "PNG").size(), QSize(1600, 1000));
}

// Two pictures in the same second (two runs, or two programs sharing the temporary folder) are
// two files: discarding one after its END leaves the other for its own END.
TEST_F(ResultScreenshot, PicturesOfTheSameSecondAreSeparateAndDiscardedAlone) {
  QWidget window;
  window.resize(320, 200);
  window.show();
  const auto first = capture_window_png(&window, kScreenshotMaxSide, options());
  const auto second = capture_window_png(&window, kScreenshotMaxSide, options());
  ASSERT_TRUE(first && second);
  ASSERT_NE(*first, *second);
  // The frozen clock gives both files the same name, so the paths can differ just in the parent
  // folder.
  EXPECT_EQ(second->filename(), "orvo_result_20240307_090503.png");
  const auto perms = std::filesystem::status(second->parent_path()).permissions();
  EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none)
      << "another user can neither read the picture nor swap it";

  discard_screenshot(*first);
  EXPECT_FALSE(fs::exists(first->parent_path()));
  EXPECT_FALSE(QImage(QString::fromStdString(second->string()), "PNG").isNull());
  discard_screenshot(*second);
  // Discarding removes the picture's own folder too; a leftover empty folder would fail here.
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

// A TMPDIR that names no folder leaves no temporary folder: no picture, and none dropped into
// the current folder in its place.
TEST_F(ResultScreenshot, NoTemporaryFolderGivesNoFile) {
  orvo::testing::write_text(dir_ / "not-a-folder", "x");
  const orvo::testing::ScopedEnv tmpdir("TMPDIR", (dir_ / "not-a-folder").string());
  QWidget window;
  window.resize(320, 200);
  window.show();
  // The options leave the folder out, so the capture has to depend on TMPDIR.
  const auto path =
      capture_window_png(&window, kScreenshotMaxSide, {.local_now = fixed_time, .settle_ms = 0});
  EXPECT_FALSE(path);
  for (const auto& entry : fs::directory_iterator(fs::current_path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("orvo_result_")) << entry.path();
  }
}

TEST_F(ResultScreenshot, ATinyWindowGivesNoFile) {
  QWidget window;
  // One short side is enough for refusal: the height of 300 does not make up for a width of 39.
  window.resize(39, 300);
  EXPECT_FALSE(capture_window_png(&window, kScreenshotMaxSide, options()));
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
  EXPECT_FALSE(capture_window_png(nullptr));
}

}  // namespace
}  // namespace orvo::window
