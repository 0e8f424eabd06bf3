/*
 * Keeps a fixed-length history of readings and paints it as a small card with a smoothed line. A
 * reading enters through LiveChart::push, which stores it in the ChartSeries and asks for a
 * repaint; paintEvent then has the series scale its values into points and draws them. The free
 * functions turn point lists into quadratic curves and serve both the line and the card's rounded
 * outline. The history and the markers are kept at equal length, so one index means the same
 * moment in both.
 */
#include "window/kit/charts.h"

#include <QBitmap>
#include <QBrush>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QPolygonF>
#include <algorithm>
#include <cmath>

#include "common/numbers.h"
#include "common/text.h"
#include "runtime/ui/qt_text.h"
#include "window/kit/fonts.h"

namespace orvo::window {
namespace {

using runtime::ui::q;

constexpr std::string_view kCardSurface = "#FFFFFF";
constexpr std::string_view kCardOutline = "#E5E7EB";
constexpr std::string_view kGrid = "#F1F3F5";
constexpr std::string_view kTitle = "#6B7280";
constexpr std::string_view kWaiting = "#9CA3AF";
constexpr std::string_view kMarker = "#DC2626";

QPointF mid(const QPointF& a, const QPointF& b) { return (a + b) / 2.0; }

QColor colour(std::string_view hex) { return {q(hex)}; }

// A quarter of the pixels set, spread evenly: the stippled fill under the line.
QBrush stipple(const QColor& c) {
  // A new bitmap has undefined contents, so it is cleared before the dots are set.
  QBitmap pattern(4, 4);
  pattern.clear();
  QPainter p(&pattern);
  p.setPen(Qt::color1);
  // Gives columns 0, 2, 1 and 3 for rows 0 to 3: one dot per row and per column, 4 of 16 pixels.
  for (int y = 0; y < 4; ++y) p.drawPoint((y * 2 + (y / 2)) % 4, y);
  // The painter must let go of the bitmap before the brush takes it as its texture.
  p.end();
  QBrush brush(c);
  brush.setTexture(pattern);
  brush.setColor(c);
  return brush;
}

// Builds a box far larger than the text on the proper side of x and lets Qt align inside it:
// right-aligned at x = 287, the box runs from -713 to 287.
void text_at(QPainter& p, double x, double y, Qt::Alignment anchor, const QString& text) {
  // Anchored at (x, y): left or right edge, vertically centred, as the card layout names it.
  const QRectF box = anchor & Qt::AlignRight     ? QRectF(x - 1000, y - 50, 1000, 100)
                     : anchor & Qt::AlignHCenter ? QRectF(x - 500, y - 50, 1000, 100)
                                                 : QRectF(x, y - 50, 1000, 100);
  p.drawText(box, static_cast<int>(anchor | Qt::AlignVCenter), text);
}

}  // namespace

// The points act as control points and the curve joins at the midpoints between them, so it bends
// towards inner points without passing through them. An open curve does touch its first and last
// point: for four points it starts at p0, bends at p1 to the middle of p1 and p2, then bends at p2
// to p3.
SmoothCurve smooth_curve(const std::vector<QPointF>& pts, bool closed) {
  SmoothCurve c;
  const std::size_t n = pts.size();
  if (n == 0) return c;
  if (closed) {
    // Too few points to enclose anything; a control point equal to the end point makes each
    // segment a straight line.
    if (n < 3) {
      c.start = pts[0];
      for (std::size_t i = 1; i < n; ++i) c.segments.emplace_back(pts[i], pts[i]);
      return c;
    }
    // The last segment ends at this same midpoint, so the loop closes without a gap.
    c.start = mid(pts[n - 1], pts[0]);
    for (std::size_t i = 0; i < n; ++i)
      c.segments.emplace_back(pts[i], mid(pts[i], pts[(i + 1) % n]));
    return c;
  }
  c.start = pts[0];
  if (n < 3) {
    if (n == 2) c.segments.emplace_back(pts[1], pts[1]);
    return c;
  }
  // Written as i + 2 < n so the unsigned arithmetic cannot wrap. With three points the loop does
  // not run and the final segment alone makes the curve.
  for (std::size_t i = 1; i + 2 < n; ++i) c.segments.emplace_back(pts[i], mid(pts[i], pts[i + 1]));
  c.segments.emplace_back(pts[n - 2], pts[n - 1]);
  return c;
}

QPainterPath smooth_path(const std::vector<QPointF>& points, bool closed) {
  const SmoothCurve c = smooth_curve(points, closed);
  QPainterPath path(c.start);
  for (const auto& [control, end] : c.segments) path.quadTo(control, end);
  if (closed) path.closeSubpath();
  return path;
}

// Places three points around each corner for smooth_curve. Because curves join at midpoints, the
// bend starts half of r before the corner: with r = 12 it leaves the edge 6 units away. The points
// between corners lie on one line and keep the edges straight.
std::vector<QPointF> round_rect_points(double x1, double y1, double x2, double y2, double r) {
  // Limits r to half the shorter side, so 30 on a 100 by 40 box becomes 20 and the edge points
  // cannot cross; a negative radius becomes 0.
  r = std::max(0.0, std::min({r, std::abs(x2 - x1) / 2.0, std::abs(y2 - y1) / 2.0}));
  return {{x1 + r, y1}, {x2 - r, y1}, {x2, y1}, {x2, y1 + r}, {x2, y2 - r}, {x2, y2},
          {x2 - r, y2}, {x1 + r, y2}, {x1, y2}, {x1, y2 - r}, {x1, y1 + r}, {x1, y1}};
}

// Draws with the pen and brush the painter has at that moment, so set both before the call.
QPainterPath round_rect(QPainter& painter, double x1, double y1, double x2, double y2,
                        double radius) {
  QPainterPath path = smooth_path(round_rect_points(x1, y1, x2, y2, radius), true);
  painter.drawPath(path);
  return path;
}

// The unit is trimmed only for the comparison and appended as given, so its leading space
// survives: 45.26 with " W" gives "45.3 W", with "%" it gives "45%".
std::string chart_value_text(std::optional<double> value, std::string_view unit) {
  if (!value) return "N/D";
  const std::string bare = common::trim(unit);
  if (bare == "W" || bare == "GHz" || bare == "°C") {
    return common::format_fixed(*value, 1) + std::string(unit);
  }
  return common::format_fixed(*value, 0) + std::string(unit);
}

// At least one slot is kept, because push removes the front before it appends. The slots start
// empty, which is what waiting() looks for.
ChartSeries::ChartSeries(double maximum, int history)
    : maximum_(maximum),
      values_(static_cast<std::size_t>(std::max(history, 1))),
      markers_(static_cast<std::size_t>(std::max(history, 1))) {}

void ChartSeries::push(std::optional<double> value, std::optional<std::string> marker) {
  // NaN or infinity is stored as a missing reading; it would otherwise spoil the minimum, the
  // maximum and the scale.
  if (value && !std::isfinite(*value)) value.reset();
  values_.pop_front();
  values_.push_back(value);
  markers_.pop_front();
  markers_.push_back(std::move(marker));
  current_ = value;
  if (value) {
    // These extremes run since the last clear, not just over the visible history, so they can
    // outlast the reading that set them.
    vmin_ = vmin_ ? std::min(*vmin_, *value) : *value;
    vmax_ = vmax_ ? std::max(*vmax_, *value) : *value;
  }
}

// Empties the slots but keeps their number, which push and the drawing depend on.
void ChartSeries::clear() {
  std::fill(values_.begin(), values_.end(), std::nullopt);
  std::fill(markers_.begin(), markers_.end(), std::nullopt);
  current_.reset();
  vmin_.reset();
  vmax_.reset();
}

// A reading of 0 counts as data. The answer turns true again once missing readings have pushed out
// the last real one.
bool ChartSeries::waiting() const {
  return std::none_of(values_.begin(), values_.end(), [](const auto& v) { return v.has_value(); });
}

std::optional<std::string> ChartSeries::newest_marker() const {
  for (auto it = markers_.rbegin(); it != markers_.rend(); ++it) {
    if (*it) return *it;
  }
  return std::nullopt;
}

// Leaves 5 % of room above a reading that passes the maximum: with a maximum of 100, a peak of 80
// keeps 100 and a peak of 120 gives 126. The floor of 1 keeps points() from dividing by zero. It
// looks at the kept history only, so the scale drops back when a peak leaves it.
double ChartSeries::scale_top() const {
  double largest = 0.0;
  for (const auto& v : values_) largest = std::max(largest, v.value_or(0.0));
  return std::max({maximum_, largest * 1.05, 1.0});
}

// The oldest value sits at the left edge and the newest at the right, so 61 values over a width of
// 300 are 5 apart. A missing value is drawn as 0, on the bottom line. With scale 100, top 44 and
// height 80, a reading of 25 lands at y = 104.
std::vector<QPointF> ChartSeries::points(double left, double top, double width,
                                         double height) const {
  const double scale = scale_top();
  const std::size_t n = values_.size();
  const double step = width / static_cast<double>(std::max<std::size_t>(n - 1, 1));
  std::vector<QPointF> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double v = values_[i].value_or(0.0);
    out.emplace_back(left + step * static_cast<double>(i), top + height * (1.0 - v / scale));
  }
  return out;
}

// series_ reads the member options_, since the parameter has been moved from; options_ therefore
// has to be declared before series_ in the class.
LiveChart::LiveChart(QWidget* parent, std::string title, LiveChartOptions options)
    : QWidget(parent),
      title_(std::move(title)),
      options_(std::move(options)),
      series_(options_.maximum, options_.history) {
  setMinimumHeight(options_.height);
  setFixedHeight(options_.height);
  setMinimumWidth(20);
  setFocusPolicy(Qt::NoFocus);
}

void LiveChart::push(std::optional<double> value, std::optional<std::string> marker) {
  series_.push(value, std::move(marker));
  // A hidden chart only stores the reading; Qt paints it afresh when it is shown.
  if (isVisible()) update();
}

void LiveChart::clear() {
  series_.clear();
  if (isVisible()) update();
}

std::string LiveChart::range_text() const {
  // push sets both extremes together, so checking one is enough.
  if (!series_.vmin()) return {};
  return "mín " + chart_value_text(series_.vmin(), options_.unit) + "   máx " +
         chart_value_text(series_.vmax(), options_.unit);
}

// Paints from back to front: background, card, texts, grid, fill, line, markers. The order
// matters, as later layers cover earlier ones.
void LiveChart::paintEvent(QPaintEvent* /*event*/) {
  ++paints_;
  const double w = std::max(width(), 20);
  const double h = std::max(height(), 20);
  const QColor accent = colour(options_.colour);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), colour(options_.background));

  p.setPen(QPen(colour(kCardOutline), 1));
  p.setBrush(colour(kCardSurface));
  round_rect(p, 1, 1, w - 1, h - 1, 12);
  // Drawn after the card so the accent bar covers its left outline.
  p.fillRect(QRectF(1, 1, 4, h - 2), accent);

  p.setPen(colour(kTitle));
  p.setFont(kit_font(Face::semibold, 8));
  text_at(p, 13, 15, Qt::AlignLeft, q(title_));
  p.setPen(accent);
  p.setFont(kit_font(Face::semibold, options_.compact ? 15 : 18));
  text_at(p, w - 13, 16, Qt::AlignRight, q(value_text()));
  if (series_.vmin()) {
    p.setPen(colour(kTitle));
    p.setFont(kit_font(Face::ui, 7));
    text_at(p, w - 13, 34, Qt::AlignRight, q(range_text()));
  }

  const double left = 13, top = 44, right = w - 13, bottom = h - 12;
  const double pw = right - left, ph = bottom - top;
  p.setPen(QPen(colour(kGrid), 1));
  for (const double y : {top, top + ph / 2.0, bottom})
    p.drawLine(QPointF(left, y), QPointF(right, y));

  // Stops before the curve, because missing readings count as 0 and would show as a flat line at
  // the bottom.
  if (series_.waiting()) {
    p.setPen(colour(kWaiting));
    p.setFont(kit_font(Face::ui, 9));
    text_at(p, left + pw / 2.0, top + ph / 2.0, Qt::AlignHCenter,
            QStringLiteral("aguardando dados"));
    return;
  }
  const auto pts = series_.points(left, top, pw, ph);
  // The two bottom corners close the area down to the baseline. The fill follows straight lines
  // between readings, while the line above it is smoothed.
  QPolygonF area;
  area << QPointF(left, bottom);
  for (const auto& pt : pts) area << pt;
  area << QPointF(right, bottom);
  p.setPen(Qt::NoPen);
  p.setBrush(stipple(accent));
  p.drawPolygon(area);

  // Without this the open curve would be filled with the stipple as well.
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(accent, 2));
  p.drawPath(smooth_path(pts, false));

  QPen dash(colour(kMarker), 1);
  dash.setDashPattern({3, 2});
  p.setPen(dash);
  const auto& marks = series_.markers();
  // Markers and points share their index, so a marker stands at the x of the reading it was pushed
  // with.
  for (std::size_t i = 0; i < marks.size(); ++i) {
    if (marks[i]) p.drawLine(QPointF(pts[i].x(), top), QPointF(pts[i].x(), bottom));
  }
  if (const auto label = series_.newest_marker()) {
    p.setPen(colour(kMarker));
    p.setFont(kit_font(Face::semibold, 7));
    text_at(p, 13, top + 7, Qt::AlignLeft, q("⚠ " + *label));
  }
}

}  // namespace orvo::window
