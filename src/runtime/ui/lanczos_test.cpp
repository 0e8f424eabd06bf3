#include "runtime/ui/lanczos.h"

#include <gtest/gtest.h>

#include <QColor>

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

}  // namespace
}  // namespace orvo::runtime::ui
