/*
 * Walks the text once, code point by code point, treating a tag or an entity as one indivisible
 * step, and remembers the last position where a cut would still fit. The stack of open elements
 * and the summed length of their end tags move together, so each candidate position is judged with
 * its closing markup already paid for. The output is the remembered prefix plus those end tags.
 */
#include "delivery/html_cut.h"

#include <vector>

#include "common/text.h"

namespace orvo::delivery {

namespace {

// The element name of a start tag's inner text ("a href=..." -> "a"); empty for a self-closing one.
std::string element_name(std::string_view inner) {
  std::size_t end = 0;
  while (end < inner.size() && inner[end] != ' ' && inner[end] != '/' && inner[end] != '\t' &&
         inner[end] != '\n') {
    ++end;
  }
  if (!inner.empty() && inner.back() == '/') return {};
  return std::string(inner.substr(0, end));
}

}  // namespace

std::string cut_html(std::string_view text, std::size_t max_chars) {
  if (common::codepoint_count(text) <= max_chars) return std::string(text);

  // With max_chars 10, "<b>abcdefgh</b>" reaches "<b>abc" at 6 code points plus 4 for "</b>",
  // which fits; one letter more needs 11, so the result is "<b>abc</b>".
  std::vector<std::string> open;  // element names, innermost last
  std::size_t closers = 0;        // code points of the end tags of the open elements
  std::size_t best_end = 0;
  std::vector<std::string> best_open;
  std::size_t count = 0;  // code points before i
  std::size_t i = 0;
  const auto note_boundary = [&] {
    // The open elements are copied with the position because the walk goes on past it and may open
    // or close others.
    if (count + closers <= max_chars) {
      best_end = i;
      best_open = open;
    }
  };
  while (i < text.size() && count <= max_chars) {
    note_boundary();
    if (text[i] == '<') {
      const std::size_t close = text.find('>', i);
      // An unfinished tag ends the walk; the boundary just noted lies before its "<", so none of
      // it is kept.
      if (close == std::string_view::npos) break;
      const std::string_view inner = text.substr(i + 1, close - i - 1);
      if (!inner.empty() && inner.front() == '/') {
        if (!open.empty()) {
          // The 3 stands for "</" and ">". The end tag's own name is not compared, so the count
          // relies on well-nested markup.
          closers -= open.back().size() + 3;
          open.pop_back();
        }
      } else if (std::string name = element_name(inner); !name.empty()) {
        closers += name.size() + 3;
        open.push_back(std::move(name));
      }
      count += close - i + 1;  // markup is ASCII
      i = close + 1;
      continue;
    }
    if (text[i] == '&') {
      const std::size_t semi = text.find(';', i);
      // Only a semicolon at most 10 bytes ahead makes an entity; otherwise the ampersand is
      // counted as one plain character.
      if (semi != std::string_view::npos && semi - i <= 10) {
        count += semi - i + 1;
        i = semi + 1;
        continue;
      }
    }
    ++count;
    ++i;
    while (i < text.size() && common::is_utf8_continuation(text[i])) ++i;
  }
  if (i >= text.size()) note_boundary();

  std::string out(text.substr(0, best_end));
  for (auto it = best_open.rbegin(); it != best_open.rend(); ++it) out += "</" + *it + ">";
  return out;
}

}  // namespace orvo::delivery
