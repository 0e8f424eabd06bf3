#include "window/kit/test_views.h"

#include <gtest/gtest.h>

#include <QLayout>
#include <QMouseEvent>
#include <QTest>

#include "testing/qt_test_app.h"

namespace orvo::window {
namespace {

// The kit's widgets carry no meta-object of their own, so they are told apart by their C++ type.
int badges_in(const QWidget* w) {
  int n = 0;
  for (QWidget* c : w->findChildren<QWidget*>()) n += dynamic_cast<IconBadge*>(c) ? 1 : 0;
  return n;
}

std::string colour_of(const QLabel* label) {
  return label->property("kitColour").toString().toStdString();
}

struct WithApp {
  WithApp() { orvo::testing::test_app(); }
};

class Kit : public ::testing::Test, private WithApp {
 protected:
  QWidget host;
};

TEST_F(Kit, SpecGridRowsTheirTextsAndColours) {
  SpecGrid grid(&host);
  grid.add("model", "Modelo", "Ryzen 7");
  grid.add("fan", "Ventoinha");
  EXPECT_EQ(grid.value_label("fan")->text().toStdString(), "—") << "a row without a value";
  EXPECT_EQ(colour_of(grid.value_label("model")), TEXT);

  grid.set("fan", "1200 rpm", std::string(RED));
  EXPECT_EQ(grid.value_label("fan")->text().toStdString(), "1200 rpm");
  EXPECT_EQ(colour_of(grid.value_label("fan")), RED);
  grid.set("fan", "1300 rpm");
  EXPECT_EQ(colour_of(grid.value_label("fan")), TEXT) << "a plain set goes back to TEXT";

  grid.set("never", "x");  // ignored, no row appears
  EXPECT_EQ(grid.row_count(), 2);
  EXPECT_EQ(grid.snapshot().dump(), R"({"Modelo":"Ryzen 7","Ventoinha":"1300 rpm"})");
}

TEST_F(Kit, SpecGridSnapshotFollowsFirstOrderAndLaterValues) {
  SpecGrid grid(&host);
  grid.add("a", "Modelo", "1");
  grid.add("b", "Clock", "2");
  grid.add("c", "Modelo", "3");  // another key, same caption: one entry, the later value
  grid.add("b", "Clock", "4");   // a key added again: its newest row, its first place
  EXPECT_EQ(grid.snapshot().dump(), R"({"Modelo":"3","Clock":"4"})");
  grid.set("b", "5");
  EXPECT_EQ(grid.snapshot()["Clock"], "5");
  EXPECT_EQ(grid.row_count(), 4) << "both rows of a repeated key stay on screen";

  delete grid.value_label("a");
  grid.add("d", "Placa", "6");
  EXPECT_EQ(grid.snapshot().dump(), R"({"Modelo":"3","Clock":"5","Placa":"6"})");
  SpecGrid lone(&host);
  lone.add("x", "Sozinho", "1");
  delete lone.value_label("x");
  EXPECT_EQ(lone.snapshot().dump(), R"({"Sozinho":""})") << "a value widget that is gone";
}

TEST_F(Kit, SpecGridResetEmptiesItAndStartsAtTheTop) {
  SpecGrid grid(&host);
  grid.add("a", "A", "1");
  grid.add("b", "B", "2");
  QPointer<QLabel> old = grid.value_label("a");
  grid.reset();
  EXPECT_TRUE(grid.snapshot().empty());
  EXPECT_EQ(grid.row_count(), 0);
  EXPECT_TRUE(old.isNull()) << "the rows are destroyed";
  grid.add("c", "C", "3");
  EXPECT_EQ(grid.row_count(), 1);
  EXPECT_EQ(grid.snapshot().dump(), R"({"C":"3"})");
}

TEST_F(Kit, StatCardValueColourAndActiveLook) {
  StatCard card(&host, "Temperatura", "—", std::string(RED));
  EXPECT_EQ(card.caption(), "Temperatura") << "kept exactly as passed in";
  EXPECT_EQ(card.findChildren<QLabel*>()[1]->text().toStdString(), "TEMPERATURA");
  EXPECT_EQ(card.value(), "—");
  EXPECT_EQ(card.value_colour(), RED);

  card.set("91.0°C", std::string(YELLOW));
  EXPECT_EQ(card.value(), "91.0°C");
  EXPECT_EQ(card.value_colour(), YELLOW);
  card.set("60.0°C");
  EXPECT_EQ(card.value_colour(), RED) << "a plain set restores the accent";

  EXPECT_EQ(card.background(), SURFACE);
  EXPECT_EQ(card.outline_width(), 1);
  card.set_active(true);
  EXPECT_EQ(card.background(), tint(RED, 0.14));
  EXPECT_EQ(card.outline_width(), 2);
  card.set_active(false);
  EXPECT_EQ(card.background(), SURFACE);
  EXPECT_EQ(card.outline_width(), 1);
}

TEST_F(Kit, StatCardRunsItsCommandOnlyWhenItHasOne) {
  int clicks = 0;
  StatCard with(&host, "Erros", "0", std::string(BLUE), [&] { ++clicks; });
  StatCard without(&host, "Avisos", "0", std::string(BLUE));
  with.resize(120, 60);
  without.resize(120, 60);
  EXPECT_EQ(with.cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(without.cursor().shape(), Qt::ArrowCursor);
  QTest::mouseClick(&with, Qt::LeftButton);
  QTest::mouseClick(&with, Qt::RightButton);
  QTest::mouseClick(&without, Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
  // A click on a label reaches the card.
  EXPECT_TRUE(with.findChildren<QLabel*>()[0]->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST_F(Kit, BadgesDrawTheirGlyphAtHalfTheirSize) {
  const struct { int size, glyph_size; } cases[] = {{20, 10}, {26, 13}, {30, 15}, {21, 10}};
  for (const auto& c : cases) {
    IconBadge badge(&host, "⬢", "#334155", c.size);
    EXPECT_EQ(badge.glyph_point_size(), c.glyph_size);
    EXPECT_EQ(badge.size(), QSize(c.size, c.size));
  }
}

TEST_F(Kit, AccentCardHasItsTitleAndABodyForTheContent) {
  AccentCard* card = accent_card(&host, "Processador", "#334155", "⬢");
  EXPECT_EQ(card->title().toStdString(), "Processador");
  ASSERT_NE(card->body(), nullptr);
  EXPECT_EQ(badges_in(card), 1);
  auto* label = new QLabel("x", card->body());
  EXPECT_TRUE(card->isAncestorOf(label));
  EXPECT_EQ(card->layout()->contentsMargins(), QMargins(3, 1, 1, 1)) << "the accent stripe";
  AccentCard* plain = accent_card(&host, "Sem glifo", "#334155");
  EXPECT_EQ(badges_in(plain), 0);
}

}  // namespace
}  // namespace orvo::window
