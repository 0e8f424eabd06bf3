// The full HTML report of one finished run: a single self-contained page in Portuguese (style
// sheet and SVG charts inline, no scripts, no outside resources) laid out for the screen and for
// A4 printing, written beside the run's JSON report. Every value taken from the report is escaped
// before it reaches the page. Runs on the caller's thread; it writes only into the report's own
// inventory object (completed from the identity) and the report file.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "verdict/run_records.h"

namespace orvo::verdict {

using common::Json;

// Writes "relatorio_<stamp>.html" into folder (created with its parents when missing, an older
// file of the same name replaced) and returns its path. The report's result is settled in place
// (`settle_report`) and its inventory completed in place from `identity` and the top-level
// machine members. Throws std::runtime_error when the
// folder or the file cannot be written.
std::filesystem::path generate_html_report(Json& report, const std::filesystem::path& folder);

// One point of a chart line; a point without a value breaks the line.
struct ChartPoint {
  double second = 0.0;
  std::optional<double> value{};
};

struct ChartSeries {
  std::string name{};
  std::vector<ChartPoint> points{};
  std::string color{};
};

// A line chart as an inline SVG element. Fixed y bounds are widened by 8 % like data bounds;
// highlight seconds inside the x range are drawn as dashed red lines.
std::string svg_line_chart(std::string_view title, const std::vector<ChartSeries>& series,
                           int width = 680, int height = 200, std::optional<double> y_min = {},
                           std::optional<double> y_max = {}, std::string_view unit = "",
                           const std::set<double>& highlight = {});

namespace detail {

// A member of an object, or a null value when obj is no object or lacks the key.
const Json& member_of(const Json& obj, std::string_view key);
// Null, an empty text, an empty list or an empty object.
bool is_blank(const Json& v);
// A report section: its second-level heading and body.
std::string section(std::string_view title, const std::string& body);

// Plain text of a report value (before HTML escaping): absent or null gives "", booleans "Sim" /
// "Não", floats two decimals with trailing zeros and point dropped ("N/D" for a number that is not
// shown), objects and lists their one-line JSON; control characters other than tabs and line
// breaks are dropped.
std::string plain_text(const Json& v);
// plain_text, HTML-escaped (both quote characters included).
std::string esc(const Json& v);
std::string esc_text(std::string_view s);

// Numbers beyond this size are no reading (an overflowed counter, 1e308) and print as "N/D".
inline constexpr double kLargestShownNumber = 1e15;
// A finite number below kLargestShownNumber in size.
bool is_shown_number(double v);

// Table cell texts: whole numbers when within 0.05 of one, else one decimal; "N/D" for a number
// that is not shown.
std::string fmt_num(double v);
std::string fmt_num(const Json& v);
std::string fmt_cell(const Json& v);

// "l2_cache_kb" reads "L2 Cache Kb".
std::string label_from_name(std::string_view name);

using KvRows = std::vector<std::pair<std::string, Json>>;
std::string render_kv_table(const KvRows& rows);
std::string render_list_table(const Json& list);
std::string muted(std::string_view text);

// The file stamp YYYYMMDD_HHMMSS from `generated_at`, or from the local time now.
std::string stem_from_payload(const Json& report);
std::string badge_class(std::string_view result);

// Run seconds with CPU throttling: every throttling event's `second` and every throttled sample's.
std::set<double> throttle_seconds(const Json& report);
bool is_throttle_event(std::string_view line, const Json& throttling_events);
std::vector<ChartPoint> series_from_samples(const Json& samples, std::string_view member);

// Completes the report's inventory object in place and returns a copy of it (an empty object when
// the report has none).
Json complete_inventory(Json& report);
std::string machine_line(const Json& inventory);

std::string render_summary(const Json& report, const Json& inventory);
std::string render_locus(const Json& report);
std::string render_kpis();
std::string render_findings(const Json& report);
std::string render_inventory(const Json& inventory);
std::string render_adapter(const Json& report);
std::string render_battery(const Json& report);
// The evidence sections read the run's evidence as decoded from the report; the report itself
// is read only for what is no evidence, and for values the records cannot hold.
std::string render_storage(const Json& report, const RunEvidence& ev);
std::string render_benchmark(const RunEvidence& ev);
// Scan files are embedded only when they lie inside reports_folder.
std::string render_mats(const Json& report, const RunEvidence& ev,
                        const std::filesystem::path& reports_folder);
std::optional<std::string> read_optional_file(const std::string& path,
                                              const std::filesystem::path& reports_folder);
std::string charts_html(const Json& report);
std::string render_events(const Json& report);
std::string render_errors(const Json& report, const RunEvidence& ev);
std::string css();

// The whole page for the report (its inventory completed in place).
std::string render_html_report(Json& report, const std::filesystem::path& reports_folder);

}  // namespace detail
}  // namespace orvo::verdict
