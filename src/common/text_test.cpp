/*
 * Pins the text helpers by example: case mapping, UTF-8 repair, reading and cutting by code point,
 * HTML escaping, decoding of tool output, substring search, and the small split, trim, join and
 * exception helpers. The larger tests are tables run through one loop, with a label or the input
 * printed when a row fails. Where bytes are repaired as UTF-8, each bad byte is expected to become
 * one U+FFFD, written here as EF BF BD.
 */
#include "common/text.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace orvo::common {
namespace {

// Each pair is checked in both directions, so a new row must round-trip. Digits, spaces and
// hyphens have to pass through unchanged.
TEST(Text, UnicodeCasePairs) {
  const std::pair<const char*, const char*> pairs[] = {{"não", "NÃO"},
                                                       {"é", "É"},
                                                       {"ç", "Ç"},
                                                       {"memória", "MEMÓRIA"},
                                                       {"pré-voo", "PRÉ-VOO"},
                                                       {"ação útil", "AÇÃO ÚTIL"},
                                                       {"abc123", "ABC123"}};
  for (const auto& [lower, upper] : pairs) {
    EXPECT_EQ(to_upper(lower), upper) << lower;
    EXPECT_EQ(to_lower(upper), lower) << upper;
  }
}

TEST(Text, InvalidUtf8IsReplacedNeverThrown) {
  // FF cannot occur in UTF-8, so that one byte is replaced and its neighbours stay.
  EXPECT_EQ(sanitize_utf8("ok\xFF!"), "ok\xEF\xBF\xBD!");
  EXPECT_EQ(sanitize_utf8("\xC3"), "\xEF\xBF\xBD");  // truncated sequence
  // These bytes would encode U+D800. They are refused one at a time, hence three replacements and
  // not one.
  EXPECT_EQ(sanitize_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(sanitize_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // overlong
  EXPECT_EQ(sanitize_utf8("não"), "não");
  EXPECT_TRUE(is_valid_utf8("ação"));
  EXPECT_FALSE(is_valid_utf8("a\x80"));
  // Case mapping repairs as it goes: the bad byte becomes U+FFFD and the letters on both sides are
  // still mapped.
  EXPECT_EQ(to_upper("n\xFFo"), "N\xEF\xBF\xBDO");
}

TEST(Text, CutsAtCodePointsNotBytes) {
  // The word has four code points in six bytes. A cut after two bytes would end in the middle of
  // the ç.
  EXPECT_EQ(cut_codepoints("ação", 2), "aç");
  EXPECT_EQ(cut_codepoints("ação", 10), "ação");
  EXPECT_EQ(cut_codepoints("ação", 0), "");
  EXPECT_EQ(codepoint_count("ação"), 4u);
}

// Each row: the text, then each code point read with the bytes it took.
TEST(Text, NextCodepointReadsOneSequenceOrOneBadByte) {
  const struct {
    std::string_view text;
    std::vector<std::pair<std::uint32_t, std::size_t>> reads;
  } cases[] = {
      {"a", {{'a', 1}}},
      {"ç€", {{0xE7, 2}, {0x20AC, 3}}},
      {"\xF0\x9F\x98\x80!", {{0x1F600, 4}, {'!', 1}}},
      {"\x80x", {{0xFFFD, 1}, {'x', 1}}},                         // stray continuation
      {"\xC3", {{0xFFFD, 1}}},                                    // cut short
      {"\xC0\xAF", {{0xFFFD, 1}, {0xFFFD, 1}}},                   // overlong
      {"\xED\xA0\x80", {{0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}}},  // surrogate
      {"\xE2\x82z", {{0xFFFD, 1}, {0xFFFD, 1}, {'z', 1}}},        // broken midway
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::uint32_t, std::size_t>> got;
    // The loop has no step of its own: next_codepoint moves i, and the difference from the old
    // position is the number of bytes it took. A call that did not advance would loop forever.
    for (std::size_t i = 0; i < c.text.size();) {
      const std::size_t from = i;
      const std::uint32_t cp = next_codepoint(c.text, i);
      got.emplace_back(cp, i - from);
    }
    EXPECT_EQ(got, c.reads) << c.text;
  }
}

TEST(Text, HtmlEscape) {
  // The ampersands brought in by the other replacements must not be escaped again; only the one
  // from the input becomes &amp;.
  EXPECT_EQ(html_escape("<a href=\"x\">&'"), "&lt;a href=&quot;x&quot;&gt;&amp;&#x27;");
  // With false, both quote marks pass through, so such a result does not fit inside a quoted
  // attribute.
  EXPECT_EQ(html_escape("\"'", false), "\"'");
}

// Each decoding rule over the same inputs, so a row shows where the rules part.
TEST(Text, DecodesToolOutputByEachRule) {
  using namespace std::string_literals;
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    const char* what;
    // The columns after raw follow the order of the calls in the loop below. Rows with zero bytes
    // need the s suffix, since a plain literal would end at its first zero. Literals are split
    // after an escape such as \xA9 because the d and a of "dia" would be read as more hex digits.
    std::string raw, output, utf8_or_cp1252, utf16_utf8_or_cp1252;
  } cases[] = {
      {"empty", "", "", "", ""},
      {"UTF-8 with BOM",
       "\xEF\xBB\xBFm\xC3\xA9"
       "dia",
       "média", "média", "média"},
      {"UTF-16 with BOM", "\xFF\xFE{\0\xE9\0}\0"s, "{é}", "ÿþ{\0é\0}\0"s, "{é}"},
      {"UTF-16 without BOM", "O\0K\0!\0\n\0"s, "OK!\n", "O\0K\0!\0\n\0"s, "OK!\n"},
      {"UTF-16 odd length", "A\0B\0C"s, "A\0B\0C"s, "A\0B\0C"s, "AB"},
      {"UTF-16 lone surrogate",
       "\xFF\xFE\x00\xD8"
       "A\0"s,
       fffd + "A", "ÿþ\0ØA\0"s, fffd + "A"},
      {"Windows-1252",
       "m\xE9"
       "dia \x80",
       "m" + fffd + "dia " + fffd, "média €", "média €"},
      {"byte undefined in Windows-1252", "b \x81 \xE9", "b " + fffd + " " + fffd,
       "b " + fffd + " é", "b " + fffd + " " + fffd},
  };
  // The last row shows the finest difference: 81 has no meaning in Windows-1252, so the second
  // rule replaces that byte alone and still reads E9 as é, while the third gives up on the code
  // page and replaces both.
  for (const auto& c : cases) {
    EXPECT_EQ(decode_output(c.raw), c.output) << c.what;
    EXPECT_EQ(decode_utf8_or_cp1252(c.raw), c.utf8_or_cp1252) << c.what;
    EXPECT_EQ(decode_utf16_utf8_or_cp1252(c.raw), c.utf16_utf8_or_cp1252) << c.what;
  }
  // 80 tells this code page from Latin-1, where it is a control character and not the euro sign.
  EXPECT_EQ(cp1252_to_utf8("a\xE7\x80"), "aç€");
}

// Bytes as the event collector's PowerShell gave them, read by the rule for PowerShell output.
TEST(Text, DecodesCapturedPowerShellBytes) {
  struct Case {
    std::string bytes;
    std::string want;
  };
  // The lengths 8 and 4 count the zero bytes, which would otherwise end the strings early.
  const Case cases[] = {
      {"", ""},
      {std::string("\xFF\xFE"
                   "C\0:\0\\\0",
                   8),
       "C:\\"},
      {std::string("o\0k\0", 4), "ok"},
      {"\xEF\xBB\xBF"
       "conclu\xC3\xAD"
       "do",
       "concluído"},
      {"conclu\xED"
       "do \x93x\x94",
       "concluído “x”"},
      {"a\x81"
       "b\xED",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_utf16_utf8_or_cp1252(c.bytes), c.want) << c.want;
}

// An empty phrase is found in any text, while an empty list of phrases finds nothing.
TEST(Text, ContainsAnyComparesBytes) {
  const struct {
    std::string_view text;
    std::initializer_list<std::string_view> phrases;
    bool found;
  } cases[] = {
      {"cpu package", {"gpu", "package"}, true},
      {"CPU Package", {"cpu", "package"}, false},  // no case folding
      {"memória", {"memoria"}, false},
      {"memória", {"mória"}, true},
      {"", {"x"}, false},
      {"abc", {}, false},
      {"abc", {""}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(contains_any(c.text, c.phrases), c.found) << c.text;

  // Named lists of any kind of text.
  constexpr std::array<std::string_view, 2> hints = {"yoga", "legion"};
  const std::vector<std::string> owned = {"tdie", "tctl"};
  const char* const raw[] = {"edge", "junction"};
  EXPECT_TRUE(contains_any("legion 5", hints));
  EXPECT_FALSE(contains_any("ideapad", hints));
  EXPECT_TRUE(contains_any("k10temp tctl", owned));
  EXPECT_TRUE(contains_any("gpu junction", raw));
  EXPECT_FALSE(contains_any("gpu core", raw));
}

TEST(Text, SplitTrimJoin) {
  // The empty field between two separators is kept.
  EXPECT_EQ(split("a;;b", ';'), (std::vector<std::string>{"a", "", "b"}));
  // A carriage return before the newline belongs to the line end, and a final newline does not
  // open another, empty line.
  EXPECT_EQ(split_lines("x\r\ny\n"), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(trim("  a b \t\n"), "a b");
  EXPECT_EQ(join({"a", "b"}, " + "), "a + b");
  EXPECT_TRUE(contains_icase("Hello World", "WORLD"));
  EXPECT_TRUE(contains_any("self-test has begun", {"unsupported", "has begun"}));
  EXPECT_FALSE(contains_any("Has Begun", {"has begun", "failed"}));  // case as given
  EXPECT_FALSE(contains_any("anything", {}));
  // The inserted text holds the search text, so the search must go on after it.
  EXPECT_EQ(replace_all("a-b-c", "-", "--"), "a--b--c");
}

TEST(ExceptionText, TheMessageOrTheCallersWordForAnUnknownThrow) {
  EXPECT_EQ(exception_text(std::make_exception_ptr(std::runtime_error("disco ausente")), "?"),
            "disco ausente");
  // A thrown int carries no message, so the caller's text is returned.
  EXPECT_EQ(exception_text(std::make_exception_ptr(42), "erro desconhecido"), "erro desconhecido");
}

}  // namespace
}  // namespace orvo::common
