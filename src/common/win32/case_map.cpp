// Windows side: the system's linguistic-neutral case tables, one code point at a time; a code
// point whose case is more than one code point (or that the system does not map) stays as it is,
// as in utf8proc's simple mapping.
#include "common/case_map.h"

#include <windows.h>

namespace orvo::common::detail {
namespace {

std::uint32_t map_one(std::uint32_t cp, DWORD flag) {
  wchar_t in[2];
  int n_in = 1;
  if (cp >= 0x10000) {
    in[0] = static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
    in[1] = static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    n_in = 2;
  } else {
    in[0] = static_cast<wchar_t>(cp);
  }
  wchar_t out[4];
  const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, flag, in, n_in, out, 4, nullptr, nullptr, 0);
  if (n == 1 && (out[0] < 0xD800 || out[0] > 0xDFFF)) return out[0];
  if (n == 2 && out[0] >= 0xD800 && out[0] <= 0xDBFF && out[1] >= 0xDC00 && out[1] <= 0xDFFF) {
    return 0x10000 + ((static_cast<std::uint32_t>(out[0]) - 0xD800) << 10) + (out[1] - 0xDC00);
  }
  return cp;
}

}  // namespace

std::uint32_t lower_codepoint(std::uint32_t cp) { return map_one(cp, LCMAP_LOWERCASE); }
std::uint32_t upper_codepoint(std::uint32_t cp) { return map_one(cp, LCMAP_UPPERCASE); }

}  // namespace orvo::common::detail
