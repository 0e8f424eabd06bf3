// The live sparkline card of the tab panels: the last readings of one quantity, the current value
// with the lowest and highest since the last clear, the history as a filled, smoothed line, and
// vertical marks where a reading carried an event label. ChartSeries holds the numbers and the
// geometry rules (pure, any thread); LiveChart draws them (UI thread only) and paints only while
// on screen. The smoothing and the rounded card outline are shared with the glyph badges.
#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <QWidget>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::window {

// A curve that passes through the first and last point (open) or the edge midpoints (closed) and
// bends at the points between, as a parabolic spline does: start, then (control, end) pairs.
struct SmoothCurve {
  QPointF start;
  std::vector<std::pair<QPointF, QPointF>> segments;
};
SmoothCurve smooth_curve(const std::vector<QPointF>& points, bool closed);
QPainterPath smooth_path(const std::vector<QPointF>& points, bool closed);

// The twelve corner points of a rounded rectangle, radius clamped to half the width and height.
std::vector<QPointF> round_rect_points(double x1, double y1, double x2, double y2, double radius);
// Draws that rectangle filled and smoothed with the painter's pen and brush; returns its path.
QPainterPath round_rect(QPainter& painter, double x1, double y1, double x2, double y2,
                        double radius);

// A reading as the chart writes it: one decimal for "W", "GHz" and "°C" (blanks around the unit
// ignored), a whole number otherwise, the unit appended as given; "N/D" when absent.
std::string chart_value_text(std::optional<double> value, std::string_view unit);

class ChartSeries {
 public:
  explicit ChartSeries(double maximum = 100.0, int history = 90);

  void push(std::optional<double> value, std::optional<std::string> marker = std::nullopt);
  void clear();

  const std::deque<std::optional<double>>& values() const { return values_; }
  const std::deque<std::optional<std::string>>& markers() const { return markers_; }
  std::optional<double> current() const { return current_; }
  std::optional<double> vmin() const { return vmin_; }
  std::optional<double> vmax() const { return vmax_; }
  bool waiting() const;  // every value slot absent
  // The newest marker label in the ring, if any.
  std::optional<std::string> newest_marker() const;

  // The top of the scale: the largest of maximum, 1.05 x the largest value in the ring, and 1.
  double scale_top() const;
  // The points of the line in the plot rectangle (absent values count as 0), oldest at left.
  std::vector<QPointF> points(double left, double top, double width, double height) const;

 private:
  double maximum_;
  std::deque<std::optional<double>> values_;
  std::deque<std::optional<std::string>> markers_;
  std::optional<double> current_, vmin_, vmax_;
};

struct LiveChartOptions {
  std::string unit = "%";
  std::string colour = "#111111";
  double maximum = 100.0;
  int history = 90;
  int height = 118;
  bool compact = false;
  std::string background = "#F5F6F8";  // the canvas outside the rounded card
};

class LiveChart : public QWidget {
 public:
  LiveChart(QWidget* parent, std::string title, LiveChartOptions options = {});

  void push(std::optional<double> value, std::optional<std::string> marker = std::nullopt);
  void clear();

  const ChartSeries& series() const { return series_; }
  std::string value_text() const { return chart_value_text(series_.current(), options_.unit); }
  // "mín <min>   máx <max>", empty until a value arrived.
  std::string range_text() const;
  const std::string& title() const { return title_; }
  // How many times the chart has been painted (a push off screen paints nothing).
  int paint_count() const { return paints_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string title_;
  LiveChartOptions options_;
  ChartSeries series_;
  int paints_ = 0;
};

}  // namespace orvo::window
