#include "common/json.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(dump(Json("😀"), {.ensure_ascii = true}), R"("\ud83d\ude00")");
  EXPECT_EQ(dump(Json("a\"b\\\n\x01")), R"("a\"b\\\n\u0001")");
  EXPECT_EQ(dump(Json(std::nan(""))), "null");
}

TEST(Json, PrettyWriterIndentsByTwo) {
  Json j;
  j["a"] = Json::array({1, 2});
  j["b"] = Json::object({{"c", "x"}});
  EXPECT_EQ(dump_pretty(j),
            "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {\n    \"c\": \"x\"\n  }\n}");
}

TEST(Json, ParserNeverThrows) {
  EXPECT_FALSE(parse_json("{bad"));
  EXPECT_FALSE(parse_json(""));
  EXPECT_TRUE(parse_json("\xEF\xBB\xBF{\"a\": 1}"));
  EXPECT_FALSE(parse_json_object("[1]"));
  EXPECT_TRUE(parse_json_object("{}"));
}

TEST(Json, NestingBeyondTheLimitIsRefusedBeforeItCanExhaustTheStack) {
  auto nested = [](int depth, std::string_view inner) {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
  };
  EXPECT_TRUE(parse_json(nested(kMaxJsonDepth, "1")));
  EXPECT_FALSE(parse_json(nested(kMaxJsonDepth + 1, "1")));
  // Far past any stack: refused, not crashed, however it is later copied or written.
  EXPECT_FALSE(parse_json("{\"phase\": " + nested(200000, "") + "}"));
  // Brackets inside strings, escaped quotes included, do not count.
  const auto text = parse_json("{\"a\": \"" + std::string(1000, '[') + "\\\"{{{\"}");
  ASSERT_TRUE(text);
  EXPECT_EQ((*text)["a"].get<std::string>().size(), 1004u);
  // Depth is nesting, not the number of brackets one after another.
  std::string wide = "[";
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
  EXPECT_EQ(get_int(j, "f"), 4);
  EXPECT_EQ(get_int(j, "n"), std::nullopt);
  EXPECT_EQ(get_bool(j, "b"), true);
  EXPECT_EQ(get_bool(j, "z"), std::nullopt);
  EXPECT_NE(get_object(j, "o"), nullptr);
  EXPECT_EQ(get_object(j, "a"), nullptr);
  EXPECT_NE(get_array(j, "a"), nullptr);
  EXPECT_EQ(get_string(Json::array(), "s"), std::nullopt);
  EXPECT_EQ(get_string(j, "missing"), std::nullopt);
}

}  // namespace
}  // namespace orvo::common
