/*
 * Checks the chart's number rules without a screen, then the widget's painting with a real Qt
 * event loop. The value text, series and geometry tests compare plain results against worked
 * cases, so they need no application object. The widget tests call test_app() before they build a
 * LiveChart, because Qt allows no widget without an application. The painting test drives pushes
 * from a manual clock and lets processEvents deliver paint events before it reads the paint count.
 */
#include "window/kit/charts.h"

#include <gtest/gtest.h>

#include <QApplication>

#include "testing/qt_test_app.h"
#include "window/run/scheduler.h"

namespace orvo::window {
namespace {

TEST(ChartValueText, OneDecimalForWattsGigahertzAndDegreesWholeOtherwise) {
  const struct {
    std::optional<double> value;
    std::string_view unit;
    std::string want;
  } cases[] = {
      {3.86, " GHz", "3.9 GHz"},  {45.6, "%", "46%"},      {65.0, "°C", "65.0°C"},
      {12.4, " V", "12 V"},       {45.26, " W", "45.3 W"}, {45.26, "W ", "45.3W "},
      {0.5, "%", "0%"},           {1.5, "%", "2%"},        {std::nullopt, "%", "N/D"},
      {1200, " rpm", "1200 rpm"},
  };
  // The two ties fix the rounding: 0.5 gives 0 and 1.5 gives 2, so a half goes to the even
  // neighbour. The " W" and "W " rows show that blanks are ignored when the format is chosen but
  // stay in the text.
  for (const auto& c : cases) {
    EXPECT_EQ(chart_value_text(c.value, c.unit), c.want) << c.unit;
  }
}

TEST(ChartSeries, ScaleTopIsTheLargestOfMaximumReadingsAndOne) {
  const struct {
    double maximum;
    std::vector<std::optional<double>> pushes;
    double want;
  } cases[] = {
      {100.0, {40.0, 60.0}, 100.0},
      {100.0, {120.0}, 126.0},  // a reading above the maximum raises the scale by 5 %
      {0.5, {0.2}, 1.0},        // never below one
      {0.0, {std::nullopt}, 1.0},
      {5.0, {-3.0, 4.9}, 5.145},
  };
  // The last row has no reading above the maximum, yet 4.9 x 1.05 = 5.145 beats 5.0: the headroom
  // counts before a reading reaches the maximum. In the third row both 0.5 and 0.21 lose to the
  // floor of 1.
  for (const auto& c : cases) {
    ChartSeries s(c.maximum, 4);
    for (const auto& v : c.pushes) s.push(v);
    EXPECT_DOUBLE_EQ(s.scale_top(), c.want) << c.maximum;
  }
}

TEST(ChartSeries, PointsRunOldestToNewestAcrossThePlot) {
  ChartSeries s(100.0, 3);
  s.push(50.0);
  s.push(std::nullopt);  // absent counts as 0
  s.push(80.0);
  // Three slots over a width of 200 stand 100 apart. With the scale top at 100, 50 lies halfway
  // down (44 + 50 = 94), the absent value on the bottom edge (144) and 80 a fifth of the way down
  // (64).
  const auto pts = s.points(13, 44, 200, 100);
  ASSERT_EQ(pts.size(), 3u);
  EXPECT_EQ(pts[0], QPointF(13, 94));
  EXPECT_EQ(pts[1], QPointF(113, 144));
  EXPECT_EQ(pts[2], QPointF(213, 64)) << "the newest reading sits at the right edge";
  // A single slot has no spacing to divide the width by; its point goes to the left edge.
  ChartSeries one(100.0, 1);
  one.push(25.0);
  EXPECT_EQ(one.points(0, 0, 80, 100), std::vector<QPointF>{QPointF(0, 75)});
}

TEST(ChartSeries, MinimumAndMaximumOutliveTheRingUntilCleared) {
  ChartSeries s(100.0, 90);
  EXPECT_TRUE(s.waiting());
  EXPECT_FALSE(s.vmin() || s.vmax() || s.current());
  s.push(std::nullopt, "throttle");
  EXPECT_TRUE(s.waiting()) << "absent values keep the waiting state";
  EXPECT_FALSE(s.vmin());
  s.push(5.0);
  EXPECT_EQ(s.vmin(), 5.0);
  EXPECT_EQ(s.vmax(), 5.0);
  // Ninety more pushes fill all 90 slots, so both the marked absent reading and the 5.0 drop out.
  for (int i = 0; i < 90; ++i) s.push(50.0);
  EXPECT_EQ(s.values().size(), 90u);
  // An empty optional sorts below any number, so a minimum of 50.0 also proves that no absent slot
  // is left.
  EXPECT_EQ(*std::min_element(s.values().begin(), s.values().end()), 50.0);
  EXPECT_EQ(s.vmin(), 5.0) << "the first reading left the ring but still counts";
  EXPECT_FALSE(s.newest_marker()) << "the marker left with its slot";
  s.push(70.0, "PROCHOT");
  s.push(60.0);
  EXPECT_EQ(s.newest_marker(), "PROCHOT");
  EXPECT_EQ(s.current(), 60.0);
  s.clear();
  EXPECT_TRUE(s.waiting());
  EXPECT_FALSE(s.vmin() || s.vmax() || s.current() || s.newest_marker());
  EXPECT_EQ(s.values().size(), 90u) << "clear keeps the length";
}

TEST(SmoothCurve, PassesThroughTheEndsAndMidpointsBendingAtThePoints) {
  using P = QPointF;
  const struct {
    std::vector<P> points;
    bool closed;
    P start;
    std::vector<std::pair<P, P>> segments;
  } cases[] = {
      {{P(0, 0), P(10, 0)}, false, P(0, 0), {{P(10, 0), P(10, 0)}}},  // a straight line
      {{P(0, 0), P(10, 10), P(20, 0)}, false, P(0, 0), {{P(10, 10), P(20, 0)}}},
      {{P(0, 0), P(10, 10), P(20, 0), P(30, 10)},
       false,
       P(0, 0),
       {{P(10, 10), P(15, 5)}, {P(20, 0), P(30, 10)}}},
      {{P(0, 0), P(10, 0), P(10, 10)},
       true,
       P(5, 5),
       {{P(0, 0), P(5, 0)}, {P(10, 0), P(10, 5)}, {P(10, 10), P(5, 5)}}},
  };
  // In the four-point case the first bend at (10,10) ends at (15,5), the midpoint to the next
  // point, and the last bend runs on to the end point itself. The closed triangle starts at (5,5),
  // midway between its last and first points, and comes back there.
  for (const auto& c : cases) {
    const SmoothCurve curve = smooth_curve(c.points, c.closed);
    EXPECT_EQ(curve.start, c.start);
    EXPECT_EQ(curve.segments, c.segments);
  }
  EXPECT_TRUE(smooth_curve({}, false).segments.empty());
}

TEST(RoundRect, TwelvePointsWithTheRadiusClampedToHalfTheSides) {
  // The height is 10, so the radius 12 becomes 5: the top edge runs from 1 + 5 = 6 to 101 - 5 =
  // 96. The true corner (1,1) stays in the list as a point for the curve to bend at.
  const auto pts = round_rect_points(1, 1, 101, 11, 12);  // radius clamped to 5
  ASSERT_EQ(pts.size(), 12u);
  EXPECT_EQ(pts[0], QPointF(6, 1));
  EXPECT_EQ(pts[1], QPointF(96, 1));
  EXPECT_EQ(pts[3], QPointF(101, 6));
  EXPECT_EQ(pts[11], QPointF(1, 1));
}

TEST(LiveChart, ANewChartWaitsAndShowsNoRange) {
  orvo::testing::test_app();
  LiveChart chart(nullptr, "Uso", {.unit = "%"});
  EXPECT_EQ(chart.value_text(), "N/D");
  EXPECT_EQ(chart.range_text(), "");
  chart.push(42.4);
  EXPECT_EQ(chart.value_text(), "42%");
  EXPECT_EQ(chart.range_text(), "mín 42%   máx 42%") << "one value: both ends the same";
}

// A dashboard tick pushes every 750 ms; a chart off screen records the readings without drawing.
TEST(LiveChart, PaintsOnlyWhileOnScreen) {
  orvo::testing::test_app();
  ManualScheduler clock;
  LiveChart chart(nullptr, "Clock", {.unit = " GHz", .maximum = 5.0});
  chart.resize(300, 118);
  double reading = 3.0;
  // The tick posts itself again and captures by reference, so tick, reading and chart must outlive
  // the clock's last advance.
  std::function<void()> tick = [&] {
    chart.push(reading);
    reading += 0.5;
    clock.post(750, tick);
  };
  clock.post(750, tick);
  // Four ticks run, at 750, 1500, 2250 and 3000 ms, pushing 3.0 to 4.5. As 4.5 x 1.05 = 4.725, the
  // scale stays at 5.0.
  clock.advance(3000);
  QApplication::processEvents();
  EXPECT_EQ(chart.paint_count(), 0);
  EXPECT_EQ(chart.range_text(), "mín 3.0 GHz   máx 4.5 GHz");
  EXPECT_DOUBLE_EQ(chart.series().scale_top(), 5.0);

  chart.show();
  QApplication::processEvents();
  // How often Qt paints on show is its own affair, so later checks compare against this count
  // instead of a fixed number.
  const int shown = chart.paint_count();
  EXPECT_GT(shown, 0);
  clock.advance(1500);  // 5.0 and 5.5: the scale grows past the maximum
  QApplication::processEvents();
  EXPECT_GT(chart.paint_count(), shown);
  EXPECT_DOUBLE_EQ(chart.series().scale_top(), 5.5 * 1.05);

  chart.hide();
  // Taken after hide(), so that anything painted up to then is not blamed on clear().
  const int hidden = chart.paint_count();
  chart.clear();
  QApplication::processEvents();
  EXPECT_EQ(chart.paint_count(), hidden) << "clear off screen draws nothing";
  EXPECT_EQ(chart.value_text(), "N/D");
}

}  // namespace
}  // namespace orvo::window
