// How values of a run report are printed on the verdict sheet, and the stamp of its file name.
#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <utility>

#include "common/text.h"
#include "verdict/pdf_report.h"

namespace orvo::verdict {

namespace detail {
namespace {

// The sheet's symbols and the accents of Portuguese, in the order they are replaced ("°C" before
// a lone "°").
constexpr std::array<std::pair<std::string_view, std::string_view>, 36> kPlainText = {{
    {"…", "..."}, {"·", "-"},  {"—", "-"},  {"–", "-"},  {"°C", "C"}, {"°", "C"},
    {"×", "x"},   {"≠", "!="}, {"≥", ">="}, {"≤", "<="}, {"á", "a"},  {"à", "a"},
    {"â", "a"},   {"ã", "a"},  {"é", "e"},  {"ê", "e"},  {"í", "i"},  {"ó", "o"},
    {"ô", "o"},   {"õ", "o"},  {"ú", "u"},  {"ü", "u"},  {"ç", "c"},  {"Á", "A"},
    {"À", "A"},   {"Â", "A"},  {"Ã", "A"},  {"É", "E"},  {"Ê", "E"},  {"Í", "I"},
    {"Ó", "O"},   {"Ô", "O"},  {"Õ", "O"},  {"Ú", "U"},  {"Ü", "U"},  {"Ç", "C"},
}};

// Keeps ASCII and the two-byte characters from U+00A0 on (the font's Latin-1 without the C1
// controls; to_latin1 shows those past U+00FF as "?" in the end); every other one becomes "?".
// The text is valid UTF-8.
std::string latin1_only(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t from = i;
    const std::uint32_t cp = common::next_codepoint(text, i);
    if (cp < 0x80 || (cp >= 0xA0 && cp < 0x800)) {
      out.append(text.substr(from, i - from));
    } else {
      out += '?';
    }
  }
  return out;
}

}  // namespace

std::string s(std::string_view text, std::string_view fallback) {
  std::string t = common::trim(common::sanitize_utf8(text));
  if (t.empty()) return std::string(fallback);
  const std::string lowered = common::to_lower(t);
  if (lowered == "none" || lowered == "null" || lowered == "n/d") return std::string(fallback);
  for (const auto& [from, to] : kPlainText) t = common::replace_all(std::move(t), from, to);
  return latin1_only(t);
}

std::string s(const std::string& text, std::string_view fallback) {
  return s(std::string_view(text), fallback);
}

std::string s(const char* text, std::string_view fallback) {
  return s(std::string_view(text ? text : ""), fallback);
}

std::string s(const Json& value, std::string_view fallback) {
  if (value.is_null()) return std::string(fallback);
  if (value.is_string()) return s(value.get_ref<const std::string&>(), fallback);
  return s(common::dump(value), fallback);
}

std::optional<std::string> stamp_of(std::string_view text) {
  std::string t = common::replace_all(std::string(common::trim_view(text)), "Z", "");
  auto digits = [&](std::size_t pos, std::size_t n) -> std::optional<int> {
    if (pos + n > t.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return std::nullopt;
      v = v * 10 + (t[i] - '0');
    }
    return v;
  };
  const auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
  if (!year || !month || !day || t.size() < 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  int hour = 0, minute = 0, second = 0;
  std::size_t pos = 10;
  if (pos < t.size()) {
    if (t[pos] != 'T' && t[pos] != ' ') return std::nullopt;
    const auto h = digits(pos + 1, 2), m = digits(pos + 4, 2);
    if (!h || !m || t[pos + 3] != ':') return std::nullopt;
    hour = *h;
    minute = *m;
    pos += 6;
    if (pos < t.size() && t[pos] == ':') {
      const auto sec = digits(pos + 1, 2);
      if (!sec) return std::nullopt;
      second = *sec;
      pos += 3;
      if (pos < t.size() && (t[pos] == '.' || t[pos] == ',')) {
        std::size_t end = pos + 1;
        while (end < t.size() && t[end] >= '0' && t[end] <= '9') ++end;
        if (end == pos + 1 || end - pos - 1 > 6) return std::nullopt;
        pos = end;
      }
    }
    if (pos < t.size()) {
      // An offset from UTC: the stamp keeps the written clock time.
      if ((t[pos] != '+' && t[pos] != '-') || !digits(pos + 1, 2)) return std::nullopt;
      const std::size_t rest = t.size() - pos;
      if (rest == 6 ? (t[pos + 3] != ':' || !digits(pos + 4, 2)) : rest != 3 && rest != 5) {
        return std::nullopt;
      }
      if (rest == 5 && !digits(pos + 3, 2)) return std::nullopt;
      pos = t.size();
    }
  }
  static constexpr std::array<int, 12> kDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  if (*year < 1 || *month < 1 || *month > 12 || *day < 1 || *day > kDays[*month - 1] ||
      (*month == 2 && *day == 29 && !leap) || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  return fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}", *year, *month, *day, hour, minute, second);
}

}  // namespace detail
}  // namespace orvo::verdict
