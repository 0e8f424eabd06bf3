// Small readers of smartctl's loosely typed JSON shared by the SMART log sources.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "diskevents/storage.h"

namespace orvo::diskevents::detail::smartjson {

using common::Json;

// Present and not null, not the empty text, not an empty object or list.
inline bool nonblank(const Json* v) {
  if (!v || v->is_null()) return false;
  if (v->is_string()) return !v->get_ref<const std::string&>().empty();
  if (v->is_object() || v->is_array()) return !v->empty();
  return true;
}

inline bool has(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// A strict JSON integer (not a truth value, not a real).
inline std::optional<std::int64_t> json_integer(const Json* v) {
  if (!v || !(v->is_number_integer() || v->is_number_unsigned())) return std::nullopt;
  return integer(*v);
}

}  // namespace orvo::diskevents::detail::smartjson
