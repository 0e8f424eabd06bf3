/*
 * Checks the JSON writers, parser and typed getters against exact texts and values. Input is built
 * in code or read by parse_json, then passed to a writer or getter. Writer tests compare whole
 * strings, so separators, member order and escapes all count as behaviour that must not change.
 * The piecewise writer is held to the output of dump. Tables of cases pin down where the getters
 * differ on null, empty and wrong-typed members. Each test builds its own values, so order does
 * not matter.
 */
#include "common/json.h"

#include <gtest/gtest.h>

#include <limits>

namespace orvo::common {
namespace {

TEST(Json, OneLineWriterKeepsOrderSeparatorsAndNonAscii) {
  Json j;
  j["z"] = 100.0;
  j["a"] = "memória";
  j["list"] = Json::array({1, 7.42, nullptr, true});
  j["empty"] = Json::object();
  EXPECT_EQ(dump(j), R"({"z": 100.0, "a": "memória", "list": [1, 7.42, null, true], "empty": {}})");
  EXPECT_EQ(dump(j, {.ensure_ascii = true}),
            R"({"z": 100.0, "a": "mem\u00f3ria", "list": [1, 7.42, null, true], "empty": {}})");
  // The character is U+1F600, above 0xFFFF, so it needs a surrogate pair: less 0x10000 it is
  // 0xF600, whose top bits give 0xD800 + 0x3D and whose low ten bits give 0xDC00 + 0x200.
  EXPECT_EQ(dump(Json("😀"), {.ensure_ascii = true}), R"("\ud83d\ude00")");
  // Byte 0x01 has no short escape, so it takes the four-digit form even without ensure_ascii.
  EXPECT_EQ(dump(Json("a\"b\\\n\x01")), R"("a\"b\\\n\u0001")");
  EXPECT_EQ(dump(Json(std::nan(""))), "null");
}

// Invalid bytes become U+FFFD before any escaping is done, so the ASCII rows show the replacement
// itself as an escape. The byte 0xff can never occur in UTF-8, and 0xc3 opens a two-byte sequence
// that the text ends without completing. The valid ç and the tab beside them must survive.
TEST(Json, BrokenUtf8IsReplacedInValuesAndKeys) {
  struct Case {
    std::string text;
    bool ascii;
    std::string written;
  };
  const Case cases[] = {
      {"a\xff\tb", false, "\"a\xEF\xBF\xBD\\tb\""},
      {"a\xff\tb", true, R"("a\ufffd\tb")"},
      {"ç\xc3", false, "\"ç\xEF\xBF\xBD\""},
      {"ç\xc3", true, R"("\u00e7\ufffd")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dump(Json(c.text), {.ensure_ascii = c.ascii}), c.written) << c.text;
    // Keys pass through the same string writer as values, so the same expected text serves for
    // both.
    Json keyed = Json::object();
    keyed[c.text] = 1;
    EXPECT_EQ(dump(keyed, {.ensure_ascii = c.ascii}), "{" + c.written + ": 1}") << c.text;
  }
}

// Members sit one level deeper than their container and the closing bracket returns to the
// container's level, so "c", two levels down, gets four spaces. The comma has no space after it
// because a line break follows.
TEST(Json, PrettyWriterIndentsByTwo) {
  Json j;
  j["a"] = Json::array({1, 2});
  j["b"] = Json::object({{"c", "x"}});
  EXPECT_EQ(dump_pretty(j),
            "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {\n    \"c\": \"x\"\n  }\n}");
}

TEST(Json, InPiecesTheTextIsTheWholeDumpAndASinkCanStopIt) {
  Json j;
  j["samples"] = Json::array();
  for (int i = 0; i < 2000; ++i) j["samples"].push_back({{"t", i * 0.5}, {"nome", "núcleo"}});
  j["fim"] = Json::object();
  for (const DumpOptions o : {DumpOptions{}, DumpOptions{.indent = 2}}) {
    // The sizes cover a handover after nearly each value, a handover after a few values, and a
    // limit larger than the whole text.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{100}, std::size_t{1} << 20}) {
      std::string text;
      std::size_t pieces = 0;
      EXPECT_TRUE(dump_in_pieces(
          j, o,
          [&](std::string_view p) {
            text += p;
            ++pieces;
            return true;
          },
          piece));
      EXPECT_EQ(text, dump(j, o)) << piece;
      // When the limit exceeds the text, the buffer never fills during writing and the sink is
      // called once, at the end, with everything.
      EXPECT_EQ(pieces > 1, piece < text.size()) << piece;
    }
  }
  // The third call refuses its piece. The count must then stay at 3: the writer unwinds through
  // the open containers, and the final flush is skipped as well.
  std::size_t calls = 0;
  EXPECT_FALSE(dump_in_pieces(
      j, {}, [&](std::string_view) { return ++calls < 3; }, 100));
  EXPECT_EQ(calls, 3u);
}

TEST(Json, ParserNeverThrows) {
  // The library is told not to throw and returns a discarded value for malformed or empty text,
  // which parse_json turns into an absent result.
  EXPECT_FALSE(parse_json("{bad"));
  EXPECT_FALSE(parse_json(""));
  EXPECT_TRUE(parse_json("\xEF\xBB\xBF{\"a\": 1}"));
  // Valid JSON, refused only because its top level is an array.
  EXPECT_FALSE(parse_json_object("[1]"));
  EXPECT_TRUE(parse_json_object("{}"));
}

TEST(Json, NestingBeyondTheLimitIsRefusedBeforeItCanExhaustTheStack) {
  auto nested = [](int depth, std::string_view inner) {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
  };
  // The limit is inclusive: 256 levels pass and 257 fail. Depth is counted by a scan of the raw
  // text before the library parses it.
  EXPECT_TRUE(parse_json(nested(kMaxJsonDepth, "1")));
  EXPECT_FALSE(parse_json(nested(kMaxJsonDepth + 1, "1")));
  // Far past any stack: refused, not crashed, however it is later copied or written.
  EXPECT_FALSE(parse_json("{\"phase\": " + nested(200000, "") + "}"));
  // Brackets inside strings, escaped quotes included, do not count.
  const auto text = parse_json("{\"a\": \"" + std::string(1000, '[') + "\\\"{{{\"}");
  ASSERT_TRUE(text);
  // 1000 brackets, the unescaped quote and three braces make 1004 characters.
  EXPECT_EQ((*text)["a"].get<std::string>().size(), 1004u);
  // Depth is nesting, not the number of brackets one after another.
  std::string wide = "[";
  // Each "[1]" closes before the next opens, so the depth never passes 2 however many there are.
  for (int i = 0; i < 1000; ++i) wide += "[1],";
  wide += "[2]]";
  EXPECT_TRUE(parse_json(wide));
}

TEST(Json, TolerantGetters) {
  const Json j = *parse_json(
      R"({"s": "x", "n": 2.5, "i": 3, "f": 4.0, "b": true, "o": {}, "a": [], "z": null, "ns": "5"})");
  EXPECT_EQ(get_string(j, "s"), "x");
  EXPECT_EQ(get_string(j, "n"), std::nullopt);
  EXPECT_EQ(get_number(j, "n"), 2.5);
  EXPECT_EQ(get_number(j, "b"), std::nullopt);
  EXPECT_EQ(get_number(j, "ns"), std::nullopt);
  EXPECT_EQ(get_int(j, "i"), 3);
  // A float counts as an integer when it has no fraction, so 4.0 is read while 2.5 below is not.
  EXPECT_EQ(get_int(j, "f"), 4);
  EXPECT_EQ(get_int(j, "n"), std::nullopt);
  EXPECT_EQ(get_int(j, "ns"), std::nullopt);  // numeric text is whole_number's rule, not get_int's
  EXPECT_EQ(get_int(*parse_json(R"({"u": 18446744073709551615})"), "u"), std::nullopt);
  EXPECT_EQ(get_bool(j, "b"), true);
  EXPECT_EQ(get_bool(j, "z"), std::nullopt);
  EXPECT_NE(get_object(j, "o"), nullptr);
  EXPECT_EQ(get_object(j, "a"), nullptr);
  EXPECT_NE(get_array(j, "a"), nullptr);
  // A container that is not an object has no members to look up, so the getter answers absent
  // instead of throwing.
  EXPECT_EQ(get_string(Json::array(), "s"), std::nullopt);
  EXPECT_EQ(get_string(j, "missing"), std::nullopt);
}

// The rows are JSON texts, so the quoted ones are strings and go through parse_int. That is why
// the number 4.0 is accepted but the text "12.0" is not: integer parsing stops at the point. 1e19
// is read as a float and fails the magnitude bound, while INT64_MAX is the largest unsigned value
// let through.
TEST(Json, WholeNumber) {
  const struct {
    const char* json;
    std::optional<std::int64_t> out;
  } cases[] = {
      {"3", 3},
      {"-3", -3},
      {"4.0", 4},
      {"2.5", std::nullopt},
      {"1e19", std::nullopt},
      {"9223372036854775807", INT64_MAX},
      {"18446744073709551615", std::nullopt},  // past int64, never wrapped to a negative
      {R"(" 12 ")", 12},
      {R"("+7")", 7},
      {R"("12.0")", std::nullopt},
      {R"("")", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(whole_number(*parse_json(c.json)), c.out) << c.json;
}

TEST(Json, NumberOrNumericText) {
  const struct {
    Json in;
    std::optional<double> out;
  } cases[] = {
      {"47,5", 47.5},        {" 12.25 ", 12.25},
      {"nan", std::nullopt}, {"", std::nullopt},
      {"abc", std::nullopt}, {nullptr, std::nullopt},
      {true, std::nullopt},  {38, 38.0},
      {-4.5, -4.5},          {Json::array(), std::nullopt},
  };
  // The library's own dump only labels a failure here; it is not under test.
  for (const auto& c : cases) EXPECT_EQ(number_or_numeric_text(c.in), c.out) << c.in.dump();
}

// Where null, missing, empty and wrong-typed members part between the value-level getters.
TEST(Json, MemberLevelGetters) {
  const Json j = *parse_json(
      R"({"s": "x", "e": "", "n": 2.5, "i": 12, "b": true, "z": null, "ns": "5", "a": [1]})");
  // The "e" row separates the getters best: an empty string is a value, is absent as a nonempty
  // string, and is still text. The "ns" row shows that as_number does not read numeric text.
  const struct {
    const char* key;
    bool value;                                  // get_value finds it
    std::optional<std::string> nonempty_string;  // get_nonempty_string
    std::optional<double> number;                // as_number(member_or_null)
    std::optional<std::string> text;             // text_or_number(member_or_null)
  } cases[] = {
      {"s", true, "x", std::nullopt, "x"},
      {"e", true, std::nullopt, std::nullopt, ""},
      {"n", true, std::nullopt, 2.5, "2.5"},
      {"i", true, std::nullopt, 12.0, "12"},
      {"b", true, std::nullopt, std::nullopt, std::nullopt},
      {"ns", true, "5", std::nullopt, "5"},
      {"a", true, std::nullopt, std::nullopt, std::nullopt},
      {"z", false, std::nullopt, std::nullopt, std::nullopt},
      {"missing", false, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(get_value(j, c.key) != nullptr, c.value) << c.key;
    EXPECT_EQ(get_nonempty_string(j, c.key), c.nonempty_string) << c.key;
    EXPECT_EQ(as_number(member_or_null(j, c.key)), c.number) << c.key;
    EXPECT_EQ(text_or_number(member_or_null(j, c.key)), c.text) << c.key;
  }
  // Comparing addresses proves that the caller gets the member itself and not a copy.
  EXPECT_EQ(&member_or_null(j, "s"), &j["s"]);
  EXPECT_TRUE(member_or_null(j, "z").is_null());
  EXPECT_TRUE(member_or_null(Json::array({1}), "s").is_null());
  EXPECT_EQ(get_value(Json("s"), "s"), nullptr);
  // An infinity can be held by a value built in code, so as_number has to refuse it itself.
  const Json inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(as_number(inf), std::nullopt);
}

}  // namespace
}  // namespace orvo::common
