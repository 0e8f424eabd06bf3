#include "diskevents/records/loose_json.h"

#include <cmath>
#include <limits>

#include "common/numbers.h"

namespace orvo::diskevents::detail {

const Json* present_member(const Json& j, std::string_view key) {
  if (!j.is_object()) return nullptr;
  const auto it = j.find(std::string(key));
  return it == j.end() || it->is_null() ? nullptr : &*it;
}

const Json* nested(const Json& mapping, std::initializer_list<std::string_view> keys) {
  const Json* cur = &mapping;
  for (const auto key : keys) {
    if (!cur->is_object()) return nullptr;
    const auto it = cur->find(std::string(key));
    if (it == cur->end()) return nullptr;
    cur = &*it;
  }
  return cur;
}

const Json* first(const Json& mapping, std::initializer_list<std::string_view> keys) {
  for (const auto key : keys) {
    const Json* v = present_member(mapping, key);
    if (!v || (v->is_string() && v->get_ref<const std::string&>().empty())) continue;
    return v;
  }
  return nullptr;
}

std::optional<double> number_or_numeric_text(const Json& value) {
  return common::number_or_numeric_text(value);
}

std::optional<double> number_or_numeric_text(const Json* value) {
  return value ? number_or_numeric_text(*value) : std::nullopt;
}

std::optional<std::int64_t> integer(const Json& value) {
  // Whole JSON numbers are taken exactly; the detour through a real would round big counters.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  const auto d = number_or_numeric_text(value);
  if (!d) return std::nullopt;
  const double t = std::trunc(*d);
  if (t < -9.2e18 || t > 9.2e18) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

std::optional<std::int64_t> integer(const Json* value) {
  return value ? integer(*value) : std::nullopt;
}

std::optional<std::string> scalar_text(const Json& value) { return common::scalar_text(value); }

std::optional<std::string> scalar_text(const Json* value) {
  return value ? scalar_text(*value) : std::nullopt;
}

}  // namespace orvo::diskevents::detail
