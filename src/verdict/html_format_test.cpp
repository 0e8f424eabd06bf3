#include <gtest/gtest.h>

#include <limits>

#include "common/json.h"
#include "verdict/html_report.h"

namespace orvo::verdict::detail {
namespace {

using common::Json;

const double NaN = std::numeric_limits<double>::quiet_NaN();

TEST(HtmlFormat, EscapedValueText) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {nullptr, ""},
      {true, "Sim"},
      {false, "Não"},
      {3.10, "3.1"},
      {5.0, "5"},
      {0.125, "0.12"},  // half to even on the binary value
      {NaN, "N/D"},
      {42, "42"},
      {"a<b>&\"'", "a&lt;b&gt;&amp;&quot;&#x27;"},
      {Json{{"k", "ção"}}, "{&quot;k&quot;: &quot;ção&quot;}"},
      {Json::array({1, 2.5}), "[1, 2.5]"},
      {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(esc(value), expected) << value.dump();
  }
}

TEST(HtmlFormat, CellText) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {nullptr, ""},
      {true, "Sim"},
      {2.96, "3"},
      {3.04, "3"},
      {2.9, "2.9"},
      {7.25, "7.2"},
      {1000000.5, "1000000.5"},
      {NaN, "N/D"},
      {100, "100"},
      {"x<y", "x&lt;y"},
      {Json{{"a", {1}}}, "<pre class=\"inline-pre\">{\n  &quot;a&quot;: [\n    1\n  ]\n}</pre>"},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(fmt_cell(value), expected) << value.dump();
  }
}

TEST(HtmlFormat, LabelsFromMemberNames) {
  for (const auto& [name, label] :
       std::vector<std::pair<std::string, std::string>>{{"capacity_gb", "Capacity Gb"},
                                                        {"l2_cache_kb", "L2 Cache Kb"},
                                                        {"SMART_passed", "Smart Passed"},
                                                        {"saúde_total", "Saúde Total"},
                                                        {"vram_mb", "Vram Mb"}}) {
    EXPECT_EQ(label_from_name(name), label) << name;
  }
}

TEST(HtmlFormat, KeyValueTableSkipsAbsentAndEmptyValues) {
  EXPECT_EQ(render_kv_table({{"A", nullptr}, {"B", ""}, {"C", 0}, {"D", false}}),
            "<table class=\"kv\">\n<tr><th>C</th><td>0</td></tr>\n"
            "<tr><th>D</th><td>Não</td></tr>\n</table>\n");
  EXPECT_EQ(render_kv_table({{"A", nullptr}}), "<p class=\"muted\">Sem dados.</p>\n");
}

TEST(HtmlFormat, ListTableOfObjectsOrBullets) {
  const Json rows = {{{"a", 1}, {"b", "x"}}, {{"c", true}, {"a", 2.5}}};
  EXPECT_EQ(render_list_table(rows),
            "<table class=\"data\">\n<thead><tr><th>a</th><th>b</th><th>c</th></tr></thead>\n"
            "<tbody>\n<tr><td>1</td><td>x</td><td></td></tr>\n"
            "<tr><td>2.5</td><td></td><td>Sim</td></tr>\n</tbody>\n</table>\n");
  EXPECT_EQ(render_list_table(Json::array({"<a>", Json{{"k", 1}}})),
            "<ul>\n<li>&lt;a&gt;</li>\n<li>{&quot;k&quot;: 1}</li>\n</ul>\n");
  EXPECT_EQ(render_list_table(Json::array()), "<p class=\"muted\">Sem dados.</p>\n");
}

}  // namespace
}  // namespace orvo::verdict::detail
