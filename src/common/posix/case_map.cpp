#include "common/case_map.h"

#include <utf8proc.h>

namespace orvo::common::detail {

std::uint32_t lower_codepoint(std::uint32_t cp) {
  return static_cast<std::uint32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp)));
}

std::uint32_t upper_codepoint(std::uint32_t cp) {
  return static_cast<std::uint32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(cp)));
}

}  // namespace orvo::common::detail
