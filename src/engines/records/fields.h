// What every travelling record shares: the member that tells a missing key from a null one, and
// the tolerant readers and writers of one key. A reader takes a value only when it has the
// member's type (a whole number in range for integers, a finite number for reals) and leaves the
// member as it was otherwise; nothing here throws but std::bad_alloc. Plain functions.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "common/json.h"

namespace orvo::engines {

// A key that may be missing (the outer optional empty), present as null (the inner one empty) or
// present with a value. Assigning a std::optional<T> makes the key present.
template <typename T>
using Nullable = std::optional<std::optional<T>>;

namespace fields {

using common::Json;

// The value as T, when it has T's type.
template <typename T>
std::optional<T> value_as(const Json& v);

template <>
inline std::optional<std::string> value_as<std::string>(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

template <>
inline std::optional<bool> value_as<bool>(const Json& v) {
  if (!v.is_boolean()) return std::nullopt;
  return v.get<bool>();
}

template <>
inline std::optional<double> value_as<double>(const Json& v) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// Whole numbers, also when written with a zero fraction (3.0), within the range of T.
std::optional<std::int64_t> whole_of(const Json& v);

template <std::integral T>
requires(!std::same_as<T, bool>) std::optional<T> integer_as(const Json& v) {
  const auto w = whole_of(v);
  if (!w || !std::in_range<T>(*w)) return std::nullopt;
  return static_cast<T>(*w);
}

template <>
inline std::optional<int> value_as<int>(const Json& v) {
  return integer_as<int>(v);
}
template <>
inline std::optional<long> value_as<long>(const Json& v) {
  return integer_as<long>(v);
}
template <>
inline std::optional<long long> value_as<long long>(const Json& v) {
  return integer_as<long long>(v);
}

// The member under `key`, or nullptr when `j` is no object or has no such key.
const Json* find(const Json& j, std::string_view key);

template <typename T>
void read(const Json& j, std::string_view key, T& out) {
  if (const Json* v = find(j, key)) {
    if (auto got = value_as<T>(*v)) out = std::move(*got);
  }
}

template <typename T>
void read(const Json& j, std::string_view key, std::optional<T>& out) {
  if (const Json* v = find(j, key)) {
    if (auto got = value_as<T>(*v)) out = std::move(*got);
  }
}

// Present as null when the key holds null; a value of another type leaves it missing.
template <typename T>
void read(const Json& j, std::string_view key, Nullable<T>& out) {
  const Json* v = find(j, key);
  if (!v) return;
  if (v->is_null()) {
    out = std::optional<T>();
  } else if (auto got = value_as<T>(*v)) {
    out = std::optional<T>(std::move(*got));
  }
}

// A list: the items of T's type, others skipped; anything but a list leaves `out` as it was.
template <typename T>
void read(const Json& j, std::string_view key, std::vector<T>& out) {
  const Json* v = find(j, key);
  if (!v || !v->is_array()) return;
  out.clear();
  for (const auto& item : *v) {
    if (auto got = value_as<T>(item)) out.push_back(std::move(*got));
  }
}

template <typename T>
void read(const Json& j, std::string_view key, std::optional<std::vector<T>>& out) {
  const Json* v = find(j, key);
  if (!v || !v->is_array()) return;
  out.emplace();
  read(j, key, *out);
}

// A list of records, each item that is an object read by `from`; other items skipped.
template <typename R, typename From>
std::vector<R> records_of(const Json* list, From from) {
  std::vector<R> out;
  if (!list || !list->is_array()) return out;
  for (const auto& item : *list) {
    if (item.is_object()) out.push_back(from(item));
  }
  return out;
}

// Writes the key when the value is there; a Nullable present without a value is written as null.
template <typename T>
void put(Json& j, std::string_view key, const std::optional<T>& v) {
  if (v) j[std::string(key)] = *v;
}

template <typename T>
void put(Json& j, std::string_view key, const Nullable<T>& v) {
  if (v) j[std::string(key)] = *v ? Json(**v) : Json(nullptr);
}

template <typename T>
void put(Json& j, std::string_view key, const T& v) {
  j[std::string(key)] = v;
}

// Writes the key always: the value, or null when it is missing.
template <typename T>
void put_or_null(Json& j, std::string_view key, const std::optional<T>& v) {
  j[std::string(key)] = v ? Json(*v) : Json(nullptr);
}

// One key of a record's table: the key and the member it holds. The table of a record lists its
// keys once, in the order they are written, for its writer and its reader alike. `OrNull`: an
// optional member written as null when it is missing (a key that is always there).
template <typename R, typename M, bool OrNull = false>
struct Field {
  std::string_view key;
  M R::*member;
};

template <typename R, typename M>
constexpr Field<R, M> field(std::string_view key, M R::*member) {
  return {key, member};
}

template <typename R, typename T>
constexpr Field<R, std::optional<T>, true> field_or_null(std::string_view key,
                                                         std::optional<T> R::*member) {
  return {key, member};
}

template <typename R, typename M>
void write_field(Json& j, const R& r, const Field<R, M, false>& f) {
  put(j, f.key, r.*f.member);
}

template <typename R, typename M>
void write_field(Json& j, const R& r, const Field<R, M, true>& f) {
  put_or_null(j, f.key, r.*f.member);
}

// Writes the members of a table's fields in the table's order.
template <typename R, typename Table>
void write_fields(Json& j, const R& r, const Table& table) {
  std::apply([&](const auto&... f) { (write_field(j, r, f), ...); }, table);
}

// Reads the members of a table's fields; what is missing or mistyped keeps its value.
template <typename R, typename Table>
void read_fields(const Json& j, R& r, const Table& table) {
  std::apply([&](const auto&... f) { (read(j, f.key, r.*f.member), ...); }, table);
}

}  // namespace fields
}  // namespace orvo::engines
