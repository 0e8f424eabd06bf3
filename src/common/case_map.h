// The case of one Unicode code point, from the case tables each system's side carries: utf8proc's
// on Linux, the system's own (LCMapStringEx) on Windows. text.cpp walks the text around them.
#pragma once

#include <cstdint>

namespace orvo::common::detail {

std::uint32_t lower_codepoint(std::uint32_t cp);
std::uint32_t upper_codepoint(std::uint32_t cp);

}  // namespace orvo::common::detail
