#include "common/numbers.h"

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
  for (auto& c : t) {
    if (c == ',') c = '.';
  }
  if (t.front() == '+') t.erase(0, 1);
  double v = 0;
  const auto* end = t.data() + t.size();
  const auto [ptr, ec] = std::from_chars(t.data(), end, v);
  if (ec != std::errc() || ptr != end || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<std::int64_t> parse_int(std::string_view s) {
  std::string t(trim_view(s));
  if (!t.empty() && t.front() == '+') t.erase(0, 1);
  if (t.empty()) return std::nullopt;
  std::int64_t v = 0;
  const auto* end = t.data() + t.size();
  const auto [ptr, ec] = std::from_chars(t.data(), end, v);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return v;
}

std::string float_repr(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  if (x == 0) return std::signbit(x) ? "-0.0" : "0.0";
  // Shortest round-trip digits in scientific form, then laid out as Python does: plain
  // notation for decimal exponents -5 < exp < 16, scientific otherwise.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  const auto epos = sci.find('e');
  const int exp = std::stoi(sci.substr(epos + 1));
  std::string mant = sci.substr(0, epos);
  const bool neg = mant.front() == '-';
  if (neg) mant.erase(0, 1);
  std::string digits;
  for (const char c : mant) {
    if (c != '.') digits += c;
  }
  std::string out;
  if (exp >= -5 + 1 && exp < 16) {
    if (exp >= 0) {
      if (static_cast<int>(digits.size()) <= exp + 1) {
        out = digits + std::string(exp + 1 - digits.size(), '0') + ".0";
      } else {
        out = digits.substr(0, exp + 1) + "." + digits.substr(exp + 1);
      }
    } else {
      out = "0." + std::string(-exp - 1, '0') + digits;
    }
  } else {
    out = digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char e[16];
    std::snprintf(e, sizeof e, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
    out += e;
  }
  return neg ? "-" + out : out;
}

std::string format_fixed(double x, int ndigits) {
  if (!std::isfinite(x)) return float_repr(x);
  // glibc's printf rounds the exact binary value half to even, as Python does.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", ndigits < 0 ? 0 : ndigits, x);
  return buf;
}

double round_half_even(double x, int ndigits) {
  if (!std::isfinite(x)) return x;
  if (ndigits < 0) {
    const double p = std::pow(10.0, -ndigits);
    return std::nearbyint(x / p) * p;
  }
  return std::strtod(format_fixed(x, ndigits).c_str(), nullptr);
}

std::int64_t round_half_even_int(double x) {
  if (!std::isfinite(x)) return 0;
  return static_cast<std::int64_t>(std::nearbyint(x));  // default rounding mode: ties to even
}

}  // namespace orvo::common
