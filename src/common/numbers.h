// Number parsing and formatting with the rules the reports and parsers share: a decimal comma is
// accepted, junk and NaN give an absent value, floats print like Python's repr ("100.0", "7.42")
// and rounding to N decimals is half-to-even on the exact binary value. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::common {

// "12,5" and " 12.5 " give 12.5; "", "abc", "nan", "inf" and trailing junk give nullopt.
std::optional<double> parse_number(std::string_view s);
// Whole numbers only (a sign is allowed); "12.0" is not an integer.
std::optional<std::int64_t> parse_int(std::string_view s);

// Shortest text that reads back as the same double, in Python repr form: "100.0", "7.42",
// "1e-05", "1e+16", "inf", "nan".
std::string float_repr(double x);
// The same text appended to out.
void append_float_repr(std::string& out, double x);

// Python's round(x, ndigits): the exact value rounded half to even at ndigits decimals.
double round_half_even(double x, int ndigits = 0);
// Same, to a whole number (Python's round(x)).
std::int64_t round_half_even_int(double x);

// Fixed-point text with ndigits decimals, rounded like Python's format(x, ".Nf").
std::string format_fixed(double x, int ndigits);

}  // namespace orvo::common
