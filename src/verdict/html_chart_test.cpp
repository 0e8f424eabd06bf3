#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "common/json.h"
#include "common/numbers.h"
#include "verdict/html_report.h"

namespace orvo::verdict {
namespace {

using common::Json;

std::size_t count(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (auto p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

Json full_run() {
  std::ifstream in(ORVO_TESTDATA "/report/full_run.json", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return common::parse_json(ss.str()).value_or(Json::object());
}

// Coordinates worked out by hand: x 0..30 over 36..668, y 10..30 widened by 8 % to 8.4..31.6
// over 28..176.
TEST(SvgLineChart, FixedSeriesWithAGap) {
  const std::vector<ChartSeries> series = {
      {"CPU °C", {{0, 10.0}, {10, std::nullopt}, {20, 30.0}, {30, 20.0}}, "#dc2626"},
      {"GPU °C", {{0, std::nullopt}, {30, std::nullopt}}, "#ea580c"},
  };
  const std::string svg =
      svg_line_chart("Temp <x>", series, 680, 200, std::nullopt, std::nullopt, "°C", {12.5, 99.0});
  const std::string expected =
      R"(<svg class="chart" viewBox="0 0 680 200" width="680" height="200" role="img" aria-label="Temp &lt;x&gt;">
<rect x="0" y="0" width="680" height="200" fill="#ffffff" stroke="#e5e7eb" rx="8"/>
<text x="36" y="16" fill="#374151" font-size="12" font-weight="600">Temp &lt;x&gt;</text>
<line x1="36" y1="28.0" x2="668" y2="28.0" stroke="#f3f4f6"/><text x="32" y="31.0" text-anchor="end" fill="#9ca3af" font-size="9">32°C</text>
<line x1="36" y1="102.0" x2="668" y2="102.0" stroke="#f3f4f6"/><text x="32" y="105.0" text-anchor="end" fill="#9ca3af" font-size="9">20°C</text>
<line x1="36" y1="176.0" x2="668" y2="176.0" stroke="#f3f4f6"/><text x="32" y="179.0" text-anchor="end" fill="#9ca3af" font-size="9">8°C</text>
<path d="M299.3,28 L299.3,176" fill="none" stroke="#dc2626" stroke-width="1.5" stroke-dasharray="4 3" opacity="0.85"/>
<rect x="610" y="5" width="8" height="8" rx="1" fill="#ea580c"/><text x="622" y="13" fill="#6b7280" font-size="9">GPU °C</text>
<path d="M36.0,165.8 M457.3,38.2 L668.0,102.0" fill="none" stroke="#dc2626" stroke-width="2" stroke-linejoin="round" stroke-linecap="round"/>
<rect x="610" y="17" width="8" height="8" rx="1" fill="#dc2626"/><text x="622" y="25" fill="#6b7280" font-size="9">CPU °C</text>
<text x="36" y="194" fill="#9ca3af" font-size="9">0s</text><text x="668" y="194" text-anchor="end" fill="#9ca3af" font-size="9">30s</text>
</svg>)";
  EXPECT_EQ(svg, expected);
}

// A long run has many samples per pixel column: each column keeps only its lowest and highest
// point, so the page stays small and a one-sample spike is still drawn. y 40..100 widened to
// 35.2..104.8 over 28..176: the spike to 100 sits at y 38.2, the dip to 40 at y 165.8.
TEST(SvgLineChart, ALongSeriesKeepsTwoPointsPerPixelColumnAndItsSpikes) {
  std::vector<ChartPoint> points;
  for (int i = 0; i < 4800; ++i) {
    double v = 50.0 + (i % 7) * 0.5;
    if (i == 2400) v = 100.0;
    if (i == 3601) v = 40.0;
    points.push_back({i * 0.75, i == 1200 ? std::optional<double>() : v});
  }
  const std::string svg = svg_line_chart("Longo", {{"CPU", points, "#dc2626"}});
  const auto from = svg.find("<path d=\"");
  ASSERT_NE(from, std::string::npos);
  const std::string d = svg.substr(from, svg.find('"', from + 9) - from);
  const std::size_t drawn = count(d, "L") + count(d, "M");
  EXPECT_LE(drawn, 2u * (668 - 36 + 2));
  EXPECT_GE(drawn, 668u - 36u);
  EXPECT_EQ(count(d, "M"), 2u);  // the start, and again after the gap
  EXPECT_NE(d.find(",38.2"), std::string::npos);
  EXPECT_NE(d.find(",165.8"), std::string::npos);
  EXPECT_LT(svg.size(), 40000u);
}

// A level run keeps only its ends, whatever its length; a run broken by one changed value keeps
// the points around the change. y 50..51 widened to 49.92..51.08 over 28..176.
TEST(SvgLineChart, ALevelRunKeepsOnlyItsEnds) {
  std::vector<ChartPoint> flat, step;
  for (int i = 0; i < 4800; ++i) {
    flat.push_back({i * 0.75, 50.0});
    step.push_back({i * 0.75, i == 2400 ? 51.0 : 50.0});
  }
  const auto path_of = [](const std::vector<ChartPoint>& points) {
    const std::string svg = svg_line_chart("p", {{"a", points, "#000"}}, 680, 200, 50.0, 51.0);
    const auto from = svg.find("<path d=\"") + 9;
    return svg.substr(from, svg.find('"', from) - from);
  };
  EXPECT_EQ(path_of(flat), "M36.0,165.8 L668.0,165.8");
  const std::string d = path_of(step);
  // Up to the change, the change (up and down again) and on to the end.
  EXPECT_EQ(count(d, "L"), 4u) << d;
  EXPECT_EQ(d.rfind("M36.0,165.8 L35", 0), 0u) << d;
  EXPECT_NE(d.find(",38.2 L"), std::string::npos) << d;
  EXPECT_EQ(d.substr(d.size() - 13), " L668.0,165.8") << d;
}

// Event marks over 0..3600 s on 632 pixels (5.7 s a pixel): 600 s and 601 s share a column and
// draw once, 606 s is the next column and draws, and a dense burst of 300 marks stays a handful.
TEST(SvgLineChart, EventMarksDrawOncePerPixelColumn) {
  const std::vector<ChartSeries> series = {{"CPU", {{0, 1.0}, {3600, 2.0}}, "#dc2626"}};
  // All marks are strokes of one dashed path, one move each.
  const auto marks = [&](const std::set<double>& seconds) {
    const std::string svg =
        svg_line_chart("m", series, 680, 200, std::nullopt, std::nullopt, "", seconds);
    EXPECT_EQ(count(svg, "stroke-dasharray"), 1u);
    const auto from = svg.find("<path d=\"");
    return count(svg.substr(from, svg.find('"', from + 9) - from), "M");
  };
  EXPECT_EQ(marks({600.0, 601.0}), 1u);
  EXPECT_EQ(marks({600.0, 606.0}), 2u);
  std::set<double> burst;
  for (int i = 0; i < 300; ++i) burst.insert(1000.0 + i * 0.1);
  EXPECT_EQ(marks(burst), 6u);
}

TEST(SvgLineChart, PlaceholderWithoutAnyPoint) {
  EXPECT_EQ(svg_line_chart("Bateria", {{"Carga %", {}, "#16a34a"}}),
            R"(<svg class="chart" viewBox="0 0 680 200" width="680" height="200" role="img" )"
            R"(aria-label="Bateria"><rect x="0" y="0" width="680" height="200" fill="#fff" )"
            R"(stroke="#e5e7eb"/><text x="340.0" y="100.0" text-anchor="middle" fill="#9ca3af" )"
            R"(font-size="12">Sem amostras</text></svg>)");
  EXPECT_NE(svg_line_chart("x", {}, 300, 101).find("x=\"150.0\" y=\"50.5\""), std::string::npos);
}

TEST(SvgLineChart, FixedRangesAreWidenedAndSinglePointsGetASpan) {
  const std::string cpu = svg_line_chart("CPU — utilização", {{"CPU %", {{0, 50.0}}, "#111827"}},
                                         680, 200, 0.0, 100.0, "%");
  EXPECT_NE(cpu.find(">108%</text>"), std::string::npos);
  EXPECT_NE(cpu.find(">50%</text>"), std::string::npos);
  EXPECT_NE(cpu.find(">-8%</text>"), std::string::npos);
  EXPECT_NE(cpu.find("<path d=\"M36.0,102.0\""), std::string::npos);
  EXPECT_NE(cpu.find(">0s</text>"), std::string::npos);
  EXPECT_NE(cpu.find(">1s</text>"), std::string::npos);

  // One flat value: the range becomes value..value + 1 before widening.
  const std::string flat = svg_line_chart("f", {{"a", {{5, 7.0}, {6, 7.0}}, "#000"}});
  EXPECT_NE(flat.find(">8</text>"), std::string::npos);  // 8.08
  EXPECT_NE(flat.find(">7</text>"), std::string::npos);  // 6.92
  // 0..1 widens to -0.08..1.08: the lowest label rounds to zero.
  const std::string zero = svg_line_chart("z", {{"a", {{0, 0.0}, {1, 1.0}}, "#000"}});
  EXPECT_NE(zero.find(">0</text>"), std::string::npos);
  EXPECT_EQ(zero.find(">-0</text>"), std::string::npos);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string odd = svg_line_chart("n", {{"a", {{nan, 1.0}, {0, nan}, {2, 4.0}}, "#000"}});
  EXPECT_NE(odd.find("<path d=\"M668.0,165.8\""), std::string::npos);
}

TEST(ReportCharts, EightChartsWithThrottleMarksAndNote) {
  const Json report = full_run();
  const std::string html = detail::charts_html(report);
  EXPECT_EQ(count(html, "<div class=\"chart-card\"><svg"), 8u);
  for (const char* title :
       {"CPU — utilização", "CPU — frequência", "Temperaturas CPU / GPU", "Memória RAM",
        "GPU — utilização", "GPU — potência", "GPU — clock gráfico", "Bateria"}) {
    EXPECT_NE(html.find(std::string("aria-label=\"") + title + "\""), std::string::npos) << title;
  }
  // Event at 12.5 s and throttled sample at 25 s over 0..35 s: x 261.7 and 487.4 on the charts
  // whose labels fit the narrowest margin, and two marks on every chart.
  EXPECT_EQ(count(html, "<path d=\"M261.7,28 L261.7,176 M487.4,28 L487.4,176\""), 6u);
  EXPECT_EQ(count(html, "stroke=\"#dc2626\" stroke-width=\"1.5\" stroke-dasharray"), 8u);
  EXPECT_NE(html.find("<p class=\"chart-note\">Linhas vermelhas tracejadas indicam amostras ou "
                      "eventos de limitação de CPU (throttling) reportados pelo payload.</p>"),
            std::string::npos);
  // The GPU temperature is missing at 20 s: its line starts again with a move at 25 s.
  const auto temps = html.find("aria-label=\"Temperaturas CPU / GPU\"");
  const auto gpu_path = html.find("stroke=\"#ea580c\"", temps);
  const auto path_start = html.rfind("<path d=\"", gpu_path);
  EXPECT_EQ(count(html.substr(path_start, gpu_path - path_start), "M"), 2u);
  // Battery values are all absent: legends but no line.
  const auto battery = html.find("aria-label=\"Bateria\"");
  const std::string battery_svg = html.substr(battery, html.find("</svg>", battery) - battery);
  EXPECT_EQ(count(battery_svg, "<path"), 1u);  // the marks only
  EXPECT_EQ(battery_svg.find("stroke-width=\"2\""), std::string::npos);
  EXPECT_NE(battery_svg.find(">Carga %</text>"), std::string::npos);
  EXPECT_NE(battery_svg.find(">Taxa W</text>"), std::string::npos);
}

TEST(ReportCharts, ThrottleOutsideTheSampleRangeDrawsNothingButKeepsTheNote) {
  Json report = {{"samples", {{{"second", 0}, {"cpu_percent", 10}}, {{"second", 10}}}},
                 {"throttling_events", {{{"second", 40.0}}, {{"message", "sem segundo"}}}}};
  const std::string html = detail::charts_html(report);
  EXPECT_EQ(html.find("stroke-dasharray"), std::string::npos);
  EXPECT_NE(html.find("chart-note"), std::string::npos);
  report.erase("throttling_events");
  EXPECT_EQ(detail::charts_html(report).find("chart-note"), std::string::npos);
}

TEST(ReportCharts, SeriesAndThrottleSecondsFromSamples) {
  const Json samples = {{{"second", 1.5}, {"cpu_percent", 12}},
                        {{"cpu_percent", 50}},
                        {{"second", 2}, {"cpu_percent", "alto"}, {"throttling", true}},
                        "lixo",
                        {{"second", 3}, {"cpu_percent", nullptr}, {"throttling", false}}};
  const auto points = detail::series_from_samples(samples, "cpu_percent");
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[0].second, 1.5);
  EXPECT_EQ(points[0].value, 12.0);
  EXPECT_EQ(points[1].value, std::nullopt);
  EXPECT_EQ(points[2].second, 3.0);
  EXPECT_EQ(detail::throttle_seconds({{"samples", samples},
                                      {"throttling_events", {{{"second", 2.0}}, {{"second", 7}}}}}),
            (std::set<double>{2.0, 7.0}));
}

// The left margin holds the widest axis label: a clock of 4394 MHz reads in full, not clipped to
// "94 MHz" at the chart's edge; a value no sensor can give (an overflow) is not drawn.
TEST(SvgLineChart, AxisLabelsFitTheLeftMarginAndAbsurdValuesAreNotDrawn) {
  const std::string svg = svg_line_chart(
      "CPU — frequência", {{"MHz", {{0, 800.0}, {5, 4394.0}, {10, 1e308}}, "#2563eb"}}, 680, 200,
      std::nullopt, std::nullopt, " MHz");
  EXPECT_NE(svg.find(">4682 MHz</text>"), std::string::npos) << svg;
  EXPECT_EQ(svg.find("e+"), std::string::npos) << svg;
  // The label is anchored at its end 4 px left of the plot; at 5.6 px a character it must start
  // inside the chart.
  const auto at = svg.find("text-anchor=\"end\" fill=\"#9ca3af\" font-size=\"9\">4682 MHz");
  ASSERT_NE(at, std::string::npos);
  const auto x_at = svg.rfind("<text x=\"", at) + 9;
  const double label_end = std::stod(svg.substr(x_at, svg.find('"', x_at) - x_at));
  EXPECT_GE(label_end - 5.6 * 8, 0.0) << label_end;
  // The plot starts right of the label.
  EXPECT_NE(svg.find("<path d=\"M" + common::format_fixed(label_end + 4, 1)), std::string::npos)
      << svg;
}

}  // namespace
}  // namespace orvo::verdict
