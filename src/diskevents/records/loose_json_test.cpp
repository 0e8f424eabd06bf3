#include "diskevents/records/loose_json.h"

#include <gtest/gtest.h>

namespace orvo::diskevents {
namespace {

using common::Json;

Json J(std::string_view text) { return Json::parse(text); }

TEST(LooseJson, NumbersAndIntegers) {
  struct Case {
    const char* json;
    std::optional<double> number;
    std::optional<std::int64_t> integer;
  };
  const Case cases[] = {
      {"null", std::nullopt, std::nullopt},
      {"true", std::nullopt, std::nullopt},
      {"12.7", 12.7, 12},
      {"-3.9", -3.9, -3},
      {"\"12.5\"", 12.5, 12},
      {"\" 40 \"", 40.0, 40},
      {"\"abc\"", std::nullopt, std::nullopt},
      {"\"nan\"", std::nullopt, std::nullopt},
      {"[1]", std::nullopt, std::nullopt},
      {"{}", std::nullopt, std::nullopt},
      {"9223372036854775807", 9223372036854775807.0, 9223372036854775807LL},
      {"9223372036854775808", 9223372036854775808.0, std::nullopt},
      {"1e300", 1e300, std::nullopt},
      {"\"1,5\"", 1.5, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::number_or_numeric_text(J(c.json)), c.number) << c.json;
    EXPECT_EQ(detail::integer(J(c.json)), c.integer) << c.json;
  }
  EXPECT_EQ(detail::number_or_numeric_text(static_cast<const Json*>(nullptr)), std::nullopt);
}

TEST(LooseJson, FirstAndNested) {
  const Json j = J(R"({"a": null, "b": "", "c": 0, "d": {"e": {"f": 5}, "g": 1}})");
  EXPECT_EQ(*detail::first(j, {"a", "b", "c"}), 0);
  EXPECT_EQ(detail::first(j, {"a", "b", "zz"}), nullptr);
  EXPECT_EQ(detail::first(J("[1]"), {"a"}), nullptr);
  EXPECT_EQ(*detail::nested(j, {"d", "e", "f"}), 5);
  EXPECT_EQ(detail::nested(j, {"d", "g", "h"}), nullptr);  // 1 is not a mapping
  EXPECT_EQ(detail::nested(j, {"x"}), nullptr);
}

TEST(LooseJson, ScalarTextAndPresentMembers) {
  const struct {
    const char* json;
    std::optional<std::string> text;
  } cases[] = {
      {"\"Samsung\"", "Samsung"},
      {"\"\"", ""},
      {"42", "42"},
      {"7.5", "7.5"},
      {"true", "true"},
      {"null", std::nullopt},
      {"[\"a\"]", std::nullopt},
      {"{}", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::scalar_text(J(c.json)), c.text) << c.json;
  EXPECT_EQ(detail::scalar_text(static_cast<const Json*>(nullptr)), std::nullopt);
  const Json j = J(R"({"a": null, "b": 0})");
  EXPECT_EQ(detail::present_member(j, "a"), nullptr);
  EXPECT_EQ(*detail::present_member(j, "b"), 0);
  EXPECT_EQ(detail::present_member(J("[0]"), "b"), nullptr);
}

}  // namespace
}  // namespace orvo::diskevents
