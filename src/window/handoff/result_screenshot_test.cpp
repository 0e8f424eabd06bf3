#include "window/handoff/result_screenshot.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>

#include "testing/qt_test_app.h"
#include "testing/test_util.h"

namespace orvo::window {
namespace {

using orvo::testing::TempDir;

std::tm fixed_time() {
  std::tm t{};
  t.tm_year = 2024 - 1900;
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
  EXPECT_EQ(*path, dir_.path() / "orvo_result_20240307_090503.png");
  const QImage png(QString::fromStdString(path->string()), "PNG");
  ASSERT_FALSE(png.isNull());
  EXPECT_EQ(png.size() / window.devicePixelRatio(), QSize(420, 260));
}

TEST_F(ResultScreenshot, ALargeWindowIsShrunkToTheLongestSide) {
  QWidget window;
  window.resize(2560, 1600);
  const auto path = capture_window_png(&window, kScreenshotMaxSide, options());
  ASSERT_TRUE(path);
  EXPECT_EQ(QImage(QString::fromStdString(path->string()), "PNG").size(), QSize(1600, 1000));
}

TEST_F(ResultScreenshot, ATinyWindowGivesNoFile) {
  QWidget window;
  window.resize(39, 300);
  EXPECT_FALSE(capture_window_png(&window, kScreenshotMaxSide, options()));
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
  EXPECT_FALSE(capture_window_png(nullptr));
}

}  // namespace
}  // namespace orvo::window
