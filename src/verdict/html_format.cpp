// Text, number and table forms of the HTML report: every value that reaches the page goes through
// one of these, so escaping is decided here once.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "common/json.h"
#include "common/numbers.h"
#include "common/text.h"
#include "verdict/html_report.h"

namespace orvo::verdict::detail {
namespace {

// Cuts trailing zeros, then a bare point: "12.50" becomes "12.5" and "3.00" becomes "3".
std::string trim_decimals(std::string s) {
  // Without a point the zeros are significant digits: "100" would shrink to "1".
  if (s.find('.') == std::string::npos) return s;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// A code point is cased when either conversion changes it, so digits, spaces and punctuation are
// not.
bool is_cased(const std::string& cp) {
  return common::to_upper(cp) != cp || common::to_lower(cp) != cp;
}

// Text fit for the page: valid UTF-8 without the control characters (a NUL among them) that an
// outside program may leave in a name or a message; tabs and line breaks stay.
std::string page_text(std::string_view text) {
  std::string out = common::sanitize_utf8(text);
  std::erase_if(out, [](char c) {
    // Where char is signed, the bytes of accented letters are negative and would pass the `< 0x20`
    // test; the cast keeps them.
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t' && c != '\n' && c != '\r') || u == 0x7F;
  });
  return out;
}

}  // namespace

bool is_shown_number(double v) { return std::isfinite(v) && std::fabs(v) < kLargestShownNumber; }

// The result is not escaped: whoever puts it in the page must do that, as esc() does.
std::string plain_text(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "";
    case Json::value_t::boolean:
      return v.get<bool>() ? "Sim" : "Não";
    case Json::value_t::number_float: {
      const double d = v.get<double>();
      if (!is_shown_number(d)) return "N/D";
      return trim_decimals(common::format_fixed(d, 2));
    }
    // Integers skip the double path, which would lose digits above 2^53; unsigned has its own case
    // because its upper half does not fit in int64.
    case Json::value_t::number_integer:
      return std::to_string(v.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(v.get<std::uint64_t>());
    case Json::value_t::string:
      return page_text(v.get_ref<const std::string&>());
    case Json::value_t::object:
    case Json::value_t::array:
    case Json::value_t::binary:
      return page_text(common::dump(v));
  }
  return "";
}

std::string esc(const Json& v) { return common::html_escape(plain_text(v)); }

std::string esc_text(std::string_view s) { return common::html_escape(page_text(s)); }

std::string fmt_num(double v) {
  if (!is_shown_number(v)) return "N/D";
  // A value that one decimal would show as ".0" is written whole: 2.96 reads "3", while 2.94 reads
  // "2.9".
  if (std::fabs(v - std::round(v)) < 0.05) return common::format_fixed(v, 0);
  return common::format_fixed(v, 1);
}

std::string fmt_num(const Json& v) {
  // True for signed and unsigned alike, so integers stay exact and only floats reach the rounding
  // above.
  if (v.is_number_integer()) return plain_text(v);
  if (v.is_number()) return fmt_num(v.get<double>());
  return esc(v);
}

// Returns finished HTML that the tables insert as it is, so each branch must escape its own text;
// numbers and booleans hold no markup characters.
std::string fmt_cell(const Json& v) {
  if (v.is_null() || v.is_discarded()) return "";
  if (v.is_boolean()) return plain_text(v);
  if (v.is_number()) return fmt_num(v);
  if (v.is_structured()) {
    return "<pre class=\"inline-pre\">" + esc_text(common::dump(v, {.indent = 2})) + "</pre>";
  }
  return esc(v);
}

// Capitalises the first letter after anything uncased and lowers the rest: "cpu_percent" gives
// "Cpu Percent", "GPU_CLOCK" gives "Gpu Clock". A digit also starts a new word, so "ddr4x" gives
// "Ddr4X".
std::string label_from_name(std::string_view name) {
  const std::string text = common::replace_all(common::sanitize_utf8(name), "_", " ");
  std::string out;
  bool previous_cased = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t from = i;
    common::next_codepoint(text, i);
    const std::string cp = text.substr(from, i - from);
    if (!is_cased(cp)) {
      out += cp;
      previous_cased = false;
      continue;
    }
    out += previous_cased ? common::to_lower(cp) : common::to_upper(cp);
    previous_cased = true;
  }
  return out;
}

std::string muted(std::string_view text) {
  return "<p class=\"muted\">" + esc_text(text) + "</p>\n";
}

std::string render_kv_table(const KvRows& rows) {
  std::string body;
  for (const auto& [label, value] : rows) {
    // Rows without a value are dropped, but 0 and false are values and stay.
    if (value.is_null() || value.is_discarded()) continue;
    if (value.is_string() && value.get_ref<const std::string&>().empty()) continue;
    body += "<tr><th>" + esc_text(label) + "</th><td>" + fmt_cell(value) + "</td></tr>\n";
  }
  if (body.empty()) return muted("Sem dados.");
  return "<table class=\"kv\">\n" + body + "</table>\n";
}

std::string render_list_table(const Json& list) {
  if (!list.is_array() || list.empty()) return muted("Sem dados.");
  // One item that is not an object turns the whole list into bullets, where any objects appear as
  // JSON text.
  bool all_objects = true;
  for (const auto& row : list) all_objects = all_objects && row.is_object();
  if (!all_objects) {
    std::string out = "<ul>\n";
    for (const auto& item : list) out += "<li>" + esc(item) + "</li>\n";
    return out + "</ul>\n";
  }
  // The columns are the union of all rows' keys in order of first appearance: rows {a, b} and {b,
  // c} give a, b, c.
  std::vector<std::string> columns;
  for (const auto& row : list) {
    for (const auto& [key, value] : row.items()) {
      if (std::find(columns.begin(), columns.end(), key) == columns.end()) columns.push_back(key);
    }
  }
  std::string out = "<table class=\"data\">\n<thead><tr>";
  for (const auto& c : columns) out += "<th>" + esc_text(c) + "</th>";
  out += "</tr></thead>\n<tbody>\n";
  for (const auto& row : list) {
    out += "<tr>";
    for (const auto& c : columns) {
      const auto it = row.find(c);
      // A key this row lacks still gets an empty cell, or later values would slide under the wrong
      // heading.
      out += "<td>" + (it == row.end() ? std::string() : fmt_cell(*it)) + "</td>";
    }
    out += "</tr>\n";
  }
  return out + "</tbody>\n</table>\n";
}

}  // namespace orvo::verdict::detail
