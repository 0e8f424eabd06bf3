// UTF-8 text helpers shared by every module: Unicode case mapping, code-point cuts, HTML escaping,
// repair of invalid bytes from outside programs, and the small string utilities the parsers use.
// All functions are pure and thread-safe.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <iterator>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::common {

// Replaces every invalid UTF-8 sequence with U+FFFD; valid text comes back unchanged.
std::string sanitize_utf8(std::string_view s);
bool is_valid_utf8(std::string_view s);

// Unicode full case mapping ("não" <-> "NÃO"); invalid bytes are replaced first.
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);
// ASCII-only lower-casing, for keys and identifiers.
std::string ascii_lower(std::string_view s);

// Number of code points, and the first n code points (never cuts a sequence in half).
std::size_t codepoint_count(std::string_view s);
std::string cut_codepoints(std::string_view s, std::size_t n);
// Whether a byte continues a sequence (10xxxxxx). Counting and cutting by code point, as the two
// above do, steps over these bytes, so a stray one joins the character before it.
inline bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
// The code point at byte i, and i moved past its sequence. An invalid byte reads as U+FFFD and
// moves i by one, as sanitize_utf8 replaces it. Requires i < s.size().
std::uint32_t next_codepoint(std::string_view s, std::size_t& i);

// Escapes & < > and, with quote, " and ' (as &#x27;), like Python's html.escape.
std::string html_escape(std::string_view s, bool quote = true);

// Decoding of outside programs' output, one rule per way a program may write. Each gives valid
// UTF-8 without a byte-order mark; empty input gives empty text.
//
// decode_output: UTF-16LE when the bytes start with its BOM, or when they are an even count of
// at least 4 whose first is not zero and at least half of whose odd bytes among the first 256 are
// zero (ASCII text written as UTF-16 without a BOM); otherwise UTF-8 with invalid bytes replaced by
// U+FFFD. For programs that write UTF-8 or, when redirected, UTF-16.
std::string decode_output(std::string_view raw);
// decode_utf8_or_cp1252: valid UTF-8 as it is; anything else read as Windows-1252, the ANSI code
// page a console program writes in on a Western Windows.
std::string decode_utf8_or_cp1252(std::string_view raw);
// decode_utf16_utf8_or_cp1252: UTF-16LE when the bytes start with its BOM or bytes 1 and 3 are
// zero; else valid UTF-8 as it is; else Windows-1252 when no byte is one that code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D); else UTF-8 with invalid bytes replaced. For
// PowerShell, whose output encoding depends on the host and the redirection.
std::string decode_utf16_utf8_or_cp1252(std::string_view raw);

std::string utf16le_to_utf8(std::string_view bytes);
std::string strip_utf8_bom(std::string_view s);

// Latin-1 (and Windows-1252 for 0x80..0x9F) bytes to UTF-8; the five bytes Windows-1252 leaves
// undefined become U+FFFD.
std::string cp1252_to_utf8(std::string_view s);

std::string_view trim_view(std::string_view s);
std::string trim(std::string_view s);
std::vector<std::string> split(std::string_view s, char sep);
std::vector<std::string> split_lines(std::string_view s);
bool starts_with_icase(std::string_view s, std::string_view prefix);
bool contains_icase(std::string_view haystack, std::string_view needle);  // ASCII case folding

// Whether text holds any of the phrases, compared byte for byte (an empty phrase is in every
// text). Callers lower-case text and phrases alike when case should not matter. Takes a braced
// list or any range of things that convert to std::string_view (arrays, vectors, spans).
bool contains_any(std::string_view text, std::initializer_list<std::string_view> phrases);
template <std::ranges::input_range Phrases>
requires std::convertible_to<std::ranges::range_reference_t<const Phrases&>, std::string_view>
bool contains_any(std::string_view text, const Phrases& phrases) {
  return std::ranges::any_of(
      phrases, [text](std::string_view p) { return text.find(p) != std::string_view::npos; });
}
std::string replace_all(std::string s, std::string_view from, std::string_view to);
std::string join(const std::vector<std::string>& parts, std::string_view sep);

// The message of a caught exception; `unknown` for one that is not a std::exception.
std::string exception_text(const std::exception_ptr& e, std::string_view unknown);

}  // namespace orvo::common
