// UTF-8 text helpers shared by every module: Unicode case mapping, code-point cuts, HTML escaping,
// repair of invalid bytes from outside programs, and the small string utilities the parsers use.
// All functions are pure and thread-safe.
#pragma once

#include <initializer_list>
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

// Escapes & < > and, with quote, " and ' (as &#x27;), like Python's html.escape.
std::string html_escape(std::string_view s, bool quote = true);

// Decoding of outside programs' output: drops a UTF-8 byte-order mark, converts UTF-16 (with a
// BOM, or little-endian text detected by its zero bytes) to UTF-8, and repairs invalid bytes.
std::string decode_output(std::string_view raw);
std::string utf16le_to_utf8(std::string_view bytes);
std::string strip_utf8_bom(std::string_view s);

// Latin-1 (and Windows-1252 for 0x80..0x9F) bytes to UTF-8.
std::string cp1252_to_utf8(std::string_view s);

std::string_view trim_view(std::string_view s);
std::string trim(std::string_view s);
std::vector<std::string> split(std::string_view s, char sep);
std::vector<std::string> split_lines(std::string_view s);
bool starts_with_icase(std::string_view s, std::string_view prefix);
bool contains_icase(std::string_view haystack, std::string_view needle);  // ASCII case folding
// Whether any of the needles occurs in the haystack, case as given.
bool contains_any(std::string_view haystack, std::initializer_list<std::string_view> needles);
std::string replace_all(std::string s, std::string_view from, std::string_view to);
std::string join(const std::vector<std::string>& parts, std::string_view sep);

}  // namespace orvo::common
