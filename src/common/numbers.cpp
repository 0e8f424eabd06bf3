/*
 * Turns text into numbers and numbers into text. Parsing trims, drops a leading plus, and accepts
 * a result only when std::from_chars consumed the whole text. Formatting takes the shortest
 * round-trip digits and lays them out again by exponent. Decimal rounding goes through printf text
 * and back, so round_half_even and format_fixed agree on ties.
 */
#include "common/numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/text.h"

namespace orvo::common {

std::optional<double> parse_number(std::string_view s) {
  std::string t(trim_view(s));
  if (t.empty()) return std::nullopt;
  // Each comma is changed, so "1,2,3" becomes "1.2.3"; parsing stops at the second point and the
  // text is refused.
  for (auto& c : t) {
    if (c == ',') c = '.';
  }
  // std::from_chars takes a minus sign but not a plus.
  if (t.front() == '+') t.erase(0, 1);
  double v = 0;
  const auto* end = t.data() + t.size();
  const auto [ptr, ec] = std::from_chars(t.data(), end, v);
  // std::from_chars reads "nan" and "inf" successfully, so only the finite check rejects them.
  if (ec != std::errc() || ptr != end || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<std::int64_t> parse_int(std::string_view s) {
  std::string t(trim_view(s));
  // The sign goes before the empty check, so a lone "+" is absent too.
  if (!t.empty() && t.front() == '+') t.erase(0, 1);
  if (t.empty()) return std::nullopt;
  std::int64_t v = 0;
  const auto* end = t.data() + t.size();
  const auto [ptr, ec] = std::from_chars(t.data(), end, v);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return v;
}

void append_float_repr(std::string& out, double x) {
  if (std::isnan(x)) {
    out += "nan";
    return;
  }
  if (std::isinf(x)) {
    out += x > 0 ? "inf" : "-inf";
    return;
  }
  if (x == 0) {
    // -0.0 compares equal to 0, so its sign has to come from signbit.
    out += std::signbit(x) ? "-0.0" : "0.0";
    return;
  }
  // Shortest round-trip digits in scientific form, then laid out as Python does: plain
  // notation for decimal exponents -5 < exp < 16, scientific otherwise. Built in place: a long
  // run's report writes hundreds of thousands of these.
  char sci[32];
  const char* const begin = sci;
  const char* const end =
      std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific).ptr;
  const char* const e = std::find(begin, end, 'e');
  int exp = 0;
  // The plus of an exponent such as "e+02" is skipped because std::from_chars would refuse it; a
  // minus is kept.
  std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exp);
  const char* p = begin;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  char digits[32];
  int n = 0;
  for (; p < e; ++p) {
    // Gathers the bare digits: 7.42 arrives as "7.42e+00" and leaves "742", n = 3, exp = 0.
    if (*p != '.') digits[n++] = *p;
  }
  if (exp > -5 && exp < 16) {
    if (exp < 0) {
      out += "0.";
      // 0.0001 has exp -4, so three zeros go before its digit.
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out.append(digits, static_cast<std::size_t>(n));
    } else if (n <= exp + 1) {
      out.append(digits, static_cast<std::size_t>(n));
      // 100.0 has the single digit "1" and exp 2, so two zeros are added, then ".0".
      out.append(static_cast<std::size_t>(exp + 1 - n), '0');
      out += ".0";
    } else {
      out.append(digits, static_cast<std::size_t>(exp + 1));
      out += '.';
      out.append(digits + exp + 1, static_cast<std::size_t>(n - exp - 1));
    }
    return;
  }
  out += digits[0];
  if (n > 1) {
    out += '.';
    out.append(digits + 1, static_cast<std::size_t>(n - 1));
  }
  out += exp < 0 ? "e-" : "e+";
  const int magnitude = std::abs(exp);
  // The exponent has at least two digits: 1e-05, but 1e+100.
  if (magnitude < 10) out += '0';
  char buf[8];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, magnitude).ptr);
}

std::string float_repr(double x) {
  std::string out;
  append_float_repr(out, x);
  return out;
}

std::string format_fixed(double x, int ndigits) {
  if (!std::isfinite(x)) return float_repr(x);
  // glibc's printf rounds the exact binary value half to even, as Python does.
  char buf[512];
  // The largest double has 309 digits before the point, which leaves room for about 200 decimals.
  std::snprintf(buf, sizeof buf, "%.*f", ndigits < 0 ? 0 : ndigits, x);
  return buf;
}

double round_half_even(double x, int ndigits) {
  if (!std::isfinite(x)) return x;
  if (ndigits < 0) {
    const double p = std::pow(10.0, -ndigits);
    // For 1250 and -2, p is 100; 12.5 ties to the even 12, giving 1200.
    return std::nearbyint(x / p) * p;
  }
  return std::strtod(format_fixed(x, ndigits).c_str(), nullptr);
}

std::int64_t round_half_even_int(double x) {
  // Casting a NaN or an infinity to an integer is undefined, so these give 0.
  if (!std::isfinite(x)) return 0;
  return static_cast<std::int64_t>(std::nearbyint(x));  // default rounding mode: ties to even
}

}  // namespace orvo::common
