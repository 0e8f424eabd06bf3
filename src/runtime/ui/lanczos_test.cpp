#include "runtime/ui/lanczos.h"

#include <gtest/gtest.h>

#include <QColor>
#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/process.h"
#include "testing/test_util.h"

namespace orvo::runtime::ui {
namespace {

TEST(LanczosResize, FlatPicturesStayFlatAndEdgesStaySharp) {
  QImage flat(90, 60, QImage::Format_RGBA8888);
  flat.fill(QColor(200, 40, 10, 255));
  const QImage small = lanczos_resize(flat, 36, 36);
  ASSERT_EQ(small.size(), QSize(36, 36));
  for (const QPoint p : {QPoint(0, 0), QPoint(17, 20), QPoint(35, 35)}) {
    EXPECT_EQ(small.pixelColor(p), QColor(200, 40, 10, 255)) << p.x() << "," << p.y();
  }

  // Left half black, right half white, shrunk 4x: the halves keep their colours away from the
  // edge, and transparent pixels lend no colour to their neighbours.
  QImage halves(256, 64, QImage::Format_RGBA8888);
  halves.fill(Qt::white);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 128; ++x) halves.setPixelColor(x, y, QColor(0, 0, 0, 0));
  }
  const QImage shrunk = lanczos_resize(halves, 64, 16);
  EXPECT_EQ(shrunk.pixelColor(10, 8).alpha(), 0);
  EXPECT_EQ(shrunk.pixelColor(54, 8), QColor(255, 255, 255, 255));
  EXPECT_GT(shrunk.pixelColor(33, 8).alpha(), 200);  // one pixel past the edge
}

TEST(LanczosResize, NullAndDegenerateSizes) {
  EXPECT_TRUE(lanczos_resize(QImage(), 10, 10).isNull());
  QImage one(1, 1, QImage::Format_RGBA8888);
  one.fill(QColor(1, 2, 3, 4));
  const QImage grown = lanczos_resize(one, 0, 5);
  EXPECT_EQ(grown.size(), QSize(1, 5));
  EXPECT_EQ(grown.pixelColor(0, 4).alpha(), 4);
}

TEST(LanczosResize, FitKeepsProportionsAndNeverEnlarges) {
  QImage wide(300, 100, QImage::Format_RGBA8888);
  wide.fill(Qt::red);
  EXPECT_EQ(lanczos_fit(wide, 72, 72).size(), QSize(72, 24));
  QImage tall(10, 40, QImage::Format_RGBA8888);
  tall.fill(Qt::red);
  EXPECT_EQ(lanczos_fit(tall, 72, 72).size(), QSize(10, 40));
  EXPECT_TRUE(lanczos_fit(QImage(), 72, 72).isNull());
}

// A photo-like picture: smooth gradients, fine stripes and hard-edged blocks, so both the
// ringing at edges and the averaging of detail show in the comparison.
QImage busy_picture(int width, int height) {
  QImage img(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int r = 255 * x / width;
      const int g = static_cast<int>(127.5 + 127.5 * std::sin(x * 0.9) * std::cos(y * 0.35));
      const int b = ((x / 37 + y / 23) % 2) ? 230 : 20;
      img.setPixel(x, y, qRgb(r, g, b));
    }
  }
  return img;
}

TEST(LanczosResize, MatchesImageMagicksLanczosFilter) {
  const auto convert = platform::find_program("convert", "/usr/bin");
  if (!convert) GTEST_SKIP() << "ImageMagick's convert is not installed in /usr/bin";
  const testing::TempDir dir;
  struct Case {
    QSize from;
    QSize to;
  };
  for (const Case& c :
       {Case{{1000, 750}, {256, 256}}, Case{{460, 230}, {256, 256}}, Case{{50, 50}, {150, 150}}}) {
    SCOPED_TRACE(std::to_string(c.from.width()) + "x" + std::to_string(c.from.height()));
    const QImage picture = busy_picture(c.from.width(), c.from.height());
    const auto in = dir / "in.png";
    const auto out = dir / "out.png";
    ASSERT_TRUE(picture.save(QString::fromStdString(in.string()), "PNG"));
    const std::string size = std::to_string(c.to.width()) + "x" + std::to_string(c.to.height());
    const auto r = platform::run_process({convert->string(), in.string(), "-filter", "Lanczos",
                                          "-resize", size + "!", "PNG32:" + out.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err << r.error;
    const QImage peer =
        QImage(QString::fromStdString(out.string())).convertToFormat(QImage::Format_RGBA8888);
    const QImage ours = lanczos_resize(picture, c.to.width(), c.to.height());
    ASSERT_EQ(peer.size(), ours.size());
    double diff[4] = {0, 0, 0, 0};
    for (int y = 0; y < ours.height(); ++y) {
      const uchar* a = ours.constScanLine(y);
      const uchar* b = peer.constScanLine(y);
      for (int i = 0; i < 4 * ours.width(); ++i) diff[i % 4] += std::abs(a[i] - b[i]);
    }
    for (int ch = 0; ch < 4; ++ch) {
      EXPECT_LT(diff[ch] / (ours.width() * ours.height()), 2.0) << "channel " << ch;
    }
  }
}

}  // namespace
}  // namespace orvo::runtime::ui
