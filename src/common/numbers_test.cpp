/*
 * Pins number parsing, Python-style float text and half-even rounding to literal expected results.
 * The cases cluster at the edges: junk that a looser parser would accept, exponents where the
 * notation switches, and ties that are exact in binary beside ones that only look like ties.
 */
#include "common/numbers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orvo::common {
namespace {

TEST(Numbers, ParseAcceptsDecimalCommaAndRejectsJunk) {
  EXPECT_EQ(parse_number("12,5"), 12.5);
  EXPECT_EQ(parse_number(" 12.5 "), 12.5);
  EXPECT_EQ(parse_number("-3"), -3.0);
  EXPECT_EQ(parse_number("+4.25"), 4.25);
  for (const char* bad :
       {"", "  ", "abc", "12abc", "nan", "NaN", "inf", "-inf", "1,2,3", "[N/A]"}) {
    EXPECT_EQ(parse_number(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(parse_int("42"), 42);
  EXPECT_EQ(parse_int(" -7 "), -7);
  EXPECT_EQ(parse_int("4.0"), std::nullopt);
  EXPECT_EQ(parse_int("x"), std::nullopt);
}

// 0.0001 and 1e-5 lie on either side of the lower switch to scientific form, and 1e16 is the first
// power of ten past the upper one. 5e-324 is the smallest positive double.
TEST(Numbers, FloatReprLikePython) {
  const std::pair<double, const char*> cases[] = {
      {100.0, "100.0"},
      {7.42, "7.42"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {0.0, "0.0"},
      {1e-5, "1e-05"},
      {0.0001, "0.0001"},
      {1e16, "1e+16"},
      {123456789012345.0, "123456789012345.0"},
      {1.5e300, "1.5e+300"},
      {0.1 + 0.2, "0.30000000000000004"},
      {2.0 / 3.0, "0.6666666666666666"},
      {-1.2345e-7, "-1.2345e-07"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"}};
  for (const auto& [v, text] : cases) EXPECT_EQ(float_repr(v), text) << text;
  EXPECT_EQ(float_repr(std::nan("")), "nan");
}

// 0.125 and 0.375 are exact in binary, so they are true ties and go to the even digit. 2.675 is
// stored slightly below its tie and 1.05 slightly above, so they round down and up.
TEST(Numbers, RoundHalfEven) {
  const struct {
    double x;
    int nd;
    double want;
  } cases[] = {{0.5, 0, 0.0},          {1.5, 0, 2.0},    {2.5, 0, 2.0},    {-2.5, 0, -2.0},
               {0.125, 2, 0.12},       {0.375, 2, 0.38}, {2.675, 2, 2.67}, {1.05, 1, 1.1},
               {1234.5678, 1, 1234.6}, {1250, -2, 1200}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(round_half_even(c.x, c.nd), c.want) << c.x;
  EXPECT_EQ(round_half_even_int(2.5), 2);
  EXPECT_EQ(round_half_even_int(3.5), 4);
  // The rounded value is -0.0, which the cast turns into plain 0.
  EXPECT_EQ(round_half_even_int(-0.5), 0);
  EXPECT_EQ(format_fixed(0.125, 2), "0.12");
  EXPECT_EQ(format_fixed(99.95, 1), "100.0");  // 99.95 is stored just above the tie
  EXPECT_EQ(format_fixed(12.0, 1), "12.0");
}

}  // namespace
}  // namespace orvo::common
