// The report's line charts: SVG drawn from the run's samples, with the seconds of CPU throttling
// marked on every chart so that a clock or temperature dip can be read against them.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/numbers.h"
#include "common/text.h"
#include "verdict/html_report.h"

namespace orvo::verdict {
namespace {

constexpr int PAD = 36;
// Width of one character of the axis labels (font size 9) with some room to spare, so the left
// margin holds the widest label ("4394 MHz") without clipping it.
constexpr double kLabelCharPx = 5.6;

// A value the chart can draw: a reading, not an overflow or a sentinel.
bool drawable(const std::optional<double>& v) { return v && detail::is_shown_number(*v); }

std::string f1(double v) { return common::format_fixed(v, 1); }
// A label that rounds to zero reads "0", never "-0" (a widened range starting at 0 goes below it).
std::string f0(double v) {
  std::string text = common::format_fixed(v, 0);
  return text == "-0" ? "0" : text;
}

std::string svg_open(std::string_view title, int width, int height) {
  return fmt::format(
      "<svg class=\"chart\" viewBox=\"0 0 {0} {1}\" width=\"{0}\" height=\"{1}\" role=\"img\" "
      "aria-label=\"{2}\">",
      width, height, detail::esc_text(title));
}

// The path through the points, drawing at most two per pixel column: of the points of one column
// (between gaps) the lowest and the highest stay, in their order, so a spike survives however
// many samples share its column, and a long run's chart stays small enough to print quickly.
std::string path_data(const ChartSeries& s, auto&& map_x, auto&& map_y) {
  std::string d;
  bool pen_up = true;
  // A point on a level run between two others of the same written height adds nothing to the
  // drawing, only work for the browser: it is moved along instead (a flat line of a long run would
  // otherwise keep one point per pixel column).
  std::size_t stroke_points = 0;
  std::size_t last_at = 0;
  std::string last_y, before_y;
  auto draw = [&](double x, double y) {
    std::string y_text = f1(y);
    if (pen_up) stroke_points = 0;
    if (stroke_points >= 2 && y_text == last_y && y_text == before_y) {
      d.resize(last_at);
    } else {
      before_y = std::move(last_y);
      ++stroke_points;
    }
    last_at = d.size();
    if (!d.empty()) d += ' ';
    d += pen_up ? 'M' : 'L';
    d += f1(x);
    d += ',';
    d += y_text;
    last_y = std::move(y_text);
    pen_up = false;
  };
  struct Mapped {
    double x, y;
  };
  // The points of the column being gathered: its first, its lowest and highest, its last.
  double column = 0;  // meaningful while gathered > 0
  std::size_t gathered = 0;
  Mapped first{}, lo{}, hi{}, last{};
  std::size_t lo_at = 0, hi_at = 0;
  auto flush = [&] {
    if (gathered == 0) return;
    if (gathered <= 2) {
      draw(first.x, first.y);
      if (gathered == 2) draw(last.x, last.y);
    } else if (lo_at == hi_at) {
      draw(first.x, first.y);  // a flat column
    } else {
      const Mapped& a = lo_at < hi_at ? lo : hi;
      const Mapped& b = lo_at < hi_at ? hi : lo;
      draw(a.x, a.y);
      draw(b.x, b.y);
    }
    gathered = 0;
  };
  for (const auto& p : s.points) {
    if (!std::isfinite(p.second)) continue;
    if (!drawable(p.value)) {
      flush();
      pen_up = true;
      continue;
    }
    const Mapped m{map_x(p.second), map_y(*p.value)};
    const double col = std::floor(m.x);
    if (gathered > 0 && column != col) flush();
    if (gathered == 0) {
      column = col;
      first = lo = hi = m;
      lo_at = hi_at = 0;
    } else {
      // Screen y grows downwards: the highest value has the smallest y.
      if (m.y > lo.y) {
        lo = m;
        lo_at = gathered;
      }
      if (m.y < hi.y) {
        hi = m;
        hi_at = gathered;
      }
    }
    last = m;
    ++gathered;
  }
  flush();
  return d;
}

}  // namespace

std::string svg_line_chart(std::string_view title, const std::vector<ChartSeries>& series,
                           int width, int height, std::optional<double> y_min,
                           std::optional<double> y_max, std::string_view unit,
                           const std::set<double>& highlight) {
  int left = PAD;
  const int right = width - 12;
  const int top = 28;
  const int bottom = height - 24;
  const double plot_h = std::max(1, bottom - top);

  double x_lo = std::numeric_limits<double>::infinity();
  double x_hi = -x_lo;
  double y_lo_data = x_lo;
  double y_hi_data = -x_lo;
  bool any_x = false;
  bool any_y = false;
  for (const auto& s : series) {
    for (const auto& p : s.points) {
      if (!std::isfinite(p.second)) continue;
      any_x = true;
      x_lo = std::min(x_lo, p.second);
      x_hi = std::max(x_hi, p.second);
      if (drawable(p.value)) {
        any_y = true;
        y_lo_data = std::min(y_lo_data, *p.value);
        y_hi_data = std::max(y_hi_data, *p.value);
      }
    }
  }

  std::string out = svg_open(title, width, height);
  if (!any_x) {
    out += fmt::format(
        "<rect x=\"0\" y=\"0\" width=\"{}\" height=\"{}\" fill=\"#fff\" stroke=\"#e5e7eb\"/>"
        "<text x=\"{}\" y=\"{}\" text-anchor=\"middle\" fill=\"#9ca3af\" font-size=\"12\">"
        "Sem amostras</text></svg>",
        width, height, f1(width / 2.0), f1(height / 2.0));
    return out;
  }

  if (!(x_hi > x_lo)) x_hi = x_lo + 1;
  double y_lo = y_min ? *y_min : (any_y ? y_lo_data : 0.0);
  double y_hi = y_max ? *y_max : (any_y ? y_hi_data : 1.0);
  if (!(y_hi > y_lo)) y_hi = y_lo + 1;
  double widen = (y_hi - y_lo) * 0.08;
  if (widen == 0) widen = 1;
  y_lo -= widen;
  y_hi += widen;
  const double x_span = x_hi - x_lo;
  const double y_span = y_hi - y_lo;
  const std::array<double, 3> fracs = {0.0, 0.5, 1.0};
  std::array<std::string, 3> labels;
  std::size_t widest = 0;
  for (std::size_t i = 0; i < fracs.size(); ++i) {
    labels[i] = f0(y_hi - y_span * fracs[i]) + std::string(unit);
    widest = std::max(widest, common::codepoint_count(labels[i]));
  }
  left = std::max(left, static_cast<int>(std::ceil(8 + kLabelCharPx * widest)));
  const double plot_w = std::max(1, right - left);
  auto map_x = [&](double x) { return left + (x - x_lo) / x_span * plot_w; };
  auto map_y = [&](double y) { return top + (1 - (y - y_lo) / y_span) * plot_h; };

  out += fmt::format(
      "\n<rect x=\"0\" y=\"0\" width=\"{}\" height=\"{}\" fill=\"#ffffff\" stroke=\"#e5e7eb\" "
      "rx=\"8\"/>\n<text x=\"{}\" y=\"16\" fill=\"#374151\" font-size=\"12\" "
      "font-weight=\"600\">{}</text>\n",
      width, height, left, detail::esc_text(title));
  for (std::size_t i = 0; i < fracs.size(); ++i) {
    const double y = top + plot_h * fracs[i];
    out += fmt::format(
        "<line x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\" stroke=\"#f3f4f6\"/>"
        "<text x=\"{}\" y=\"{}\" text-anchor=\"end\" fill=\"#9ca3af\" "
        "font-size=\"9\">{}</text>\n",
        left, f1(y), right, f1(y), left - 4, f1(y + 3), detail::esc_text(labels[i]));
  }
  // A set: distinct and ascending. Marks that fall in one pixel column draw as one line: a long
  // run with hundreds of events would otherwise stack dashed, translucent lines that look the same
  // and make the browser's PDF several times slower and larger. All of a chart's marks are one
  // path, each mark its own stroke, so the PDF holds one translucent drawing per chart rather than
  // one per mark.
  long last_column = std::numeric_limits<long>::min();
  std::string marks;
  for (const double s : highlight) {
    if (!(s >= x_lo && s <= x_hi)) continue;
    const double px = map_x(s);
    const auto column = static_cast<long>(std::floor(px));
    if (column == last_column) continue;
    last_column = column;
    const std::string x = f1(px);
    if (!marks.empty()) marks += ' ';
    marks += fmt::format("M{0},{1} L{0},{2}", x, top, bottom);
  }
  if (!marks.empty()) {
    out += fmt::format(
        "<path d=\"{}\" fill=\"none\" stroke=\"#dc2626\" stroke-width=\"1.5\" "
        "stroke-dasharray=\"4 3\" opacity=\"0.85\"/>\n",
        marks);
  }
  int ly = 14;
  for (auto it = series.rbegin(); it != series.rend(); ++it, ly += 12) {
    const std::string color = detail::esc_text(it->color);
    const std::string d = path_data(*it, map_x, map_y);
    if (!d.empty()) {
      out += fmt::format(
          "<path d=\"{}\" fill=\"none\" stroke=\"{}\" stroke-width=\"2\" "
          "stroke-linejoin=\"round\" stroke-linecap=\"round\"/>\n",
          d, color);
    }
    out += fmt::format(
        "<rect x=\"{}\" y=\"{}\" width=\"8\" height=\"8\" rx=\"1\" fill=\"{}\"/>"
        "<text x=\"{}\" y=\"{}\" fill=\"#6b7280\" font-size=\"9\">{}</text>\n",
        right - 58, ly - 9, color, right - 46, ly - 1, detail::esc_text(it->name));
  }
  out += fmt::format(
      "<text x=\"{0}\" y=\"{1}\" fill=\"#9ca3af\" font-size=\"9\">{2}s</text>"
      "<text x=\"{3}\" y=\"{1}\" text-anchor=\"end\" fill=\"#9ca3af\" font-size=\"9\">{4}s</text>\n"
      "</svg>",
      left, height - 6, f0(x_lo), right, f0(x_hi));
  return out;
}

namespace detail {

std::vector<ChartPoint> series_from_samples(const Json& samples, std::string_view member) {
  std::vector<ChartPoint> points;
  if (!samples.is_array()) return points;
  points.reserve(samples.size());
  for (const auto& s : samples) {
    const auto second = common::get_number(s, "second");
    if (!second || !std::isfinite(*second)) continue;
    auto value = common::get_number(s, member);
    if (!drawable(value)) value.reset();
    points.push_back({*second, value});
  }
  return points;
}

std::set<double> throttle_seconds(const Json& report) {
  std::set<double> seconds;
  auto add_from = [&](const Json* list, bool only_throttled) {
    if (!list) return;
    for (const auto& item : *list) {
      if (only_throttled && common::get_bool(item, "throttling") != true) continue;
      const auto s = common::get_number(item, "second");
      if (s && std::isfinite(*s)) seconds.insert(*s);
    }
  };
  add_from(common::get_array(report, "throttling_events"), false);
  add_from(common::get_array(report, "samples"), true);
  return seconds;
}

bool is_throttle_event(std::string_view line, const Json& throttling_events) {
  static constexpr std::array<std::string_view, 7> MARKERS = {
      "throttl", "limitação", "limitacao", "prochot", "0,8 ghz", "0.8 ghz", "clock baixo"};
  const std::string lower = common::to_lower(line);
  for (const auto m : MARKERS) {
    if (lower.find(m) != std::string::npos) return true;
  }
  if (!throttling_events.is_array()) return false;
  for (const auto& ev : throttling_events) {
    std::string text = common::get_string(ev, "message").value_or("");
    if (text.empty()) text = common::get_string(ev, "reason").value_or("");
    if (!text.empty() && line.find(text) != std::string_view::npos) return true;
  }
  return false;
}

std::string charts_html(const Json& report) {
  const Json* samples = common::get_array(report, "samples");
  if (!samples || samples->empty()) return muted("Sem amostras temporais para gráficos.");

  struct Line {
    std::string_view name, member, color;
  };
  struct Chart {
    std::string_view title;
    std::vector<Line> lines;
    std::optional<double> lo, hi;
    std::string_view unit;
  };
  const std::vector<Chart> charts = {
      {"CPU — utilização", {{"CPU %", "cpu_percent", "#111827"}}, 0.0, 100.0, "%"},
      {"CPU — frequência", {{"MHz", "cpu_frequency_mhz", "#2563eb"}}, {}, {}, " MHz"},
      {"Temperaturas CPU / GPU",
       {{"CPU °C", "cpu_temperature_c", "#dc2626"}, {"GPU °C", "gpu_temperature_c", "#ea580c"}},
       {},
       {},
       "°C"},
      {"Memória RAM", {{"RAM %", "memory_percent", "#7c3aed"}}, 0.0, 100.0, "%"},
      {"GPU — utilização", {{"GPU %", "gpu_percent", "#059669"}}, 0.0, 100.0, "%"},
      {"GPU — potência", {{"Potência", "gpu_power_w", "#0d9488"}}, {}, {}, " W"},
      {"GPU — clock gráfico", {{"Clock", "gpu_clock_mhz", "#2563eb"}}, {}, {}, " MHz"},
      {"Bateria",
       {{"Carga %", "battery_percent", "#16a34a"}, {"Taxa W", "battery_rate_w", "#ca8a04"}},
       {},
       {},
       ""},
  };
  const std::set<double> marks = throttle_seconds(report);
  std::string out = "<div class=\"chart-grid\">\n";
  for (const auto& c : charts) {
    std::vector<ChartSeries> series;
    for (const auto& l : c.lines) {
      series.push_back(
          {std::string(l.name), series_from_samples(*samples, l.member), std::string(l.color)});
    }
    out += "<div class=\"chart-card\">" +
           svg_line_chart(c.title, series, 680, 200, c.lo, c.hi, c.unit, marks) + "</div>\n";
  }
  out += "</div>\n";
  if (!marks.empty()) {
    out +=
        "<p class=\"chart-note\">Linhas vermelhas tracejadas indicam amostras ou eventos de "
        "limitação de CPU (throttling) reportados pelo payload.</p>\n";
  }
  return out;
}

}  // namespace detail
}  // namespace orvo::verdict
