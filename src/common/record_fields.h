// How a travelling record names its JSON keys once: its fields form a table of (key, member)
// pairs that its writer and its reader both walk, so a key cannot be spelt two ways.
//
// Reading is tolerant: a member takes a value only when the JSON value has the member's kind (a
// whole number in the member's range for integers, a finite number for reals, a known name for an
// enumeration) and keeps what it held otherwise; an older key (alias) is read when the key gives
// nothing. Writing follows the field: an absent optional is written as null or left out.
// Header-only and stateless; nothing here throws but std::bad_alloc.
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json.h"

namespace orvo::common {

// A key that may be missing (the outer optional empty), present as null (the inner one empty) or
// present with a value. Assigning a std::optional<T> makes the key present.
template <typename T>
using Nullable = std::optional<std::optional<T>>;

namespace fields {

// What the writer does with an optional member that holds nothing.
enum class Absent { null, omit };

template <typename Record, typename Member>
struct Field {
  std::string_view key;
  Member Record::*member;
  std::string_view alias{};  // an older key the reader takes when `key` gives nothing
  Absent absent = Absent::null;
};
template <typename Record, typename Member>
Field(std::string_view, Member Record::*) -> Field<Record, Member>;
template <typename Record, typename Member>
Field(std::string_view, Member Record::*, std::string_view) -> Field<Record, Member>;

// A field whose absent value is left out of the JSON.
template <typename Record, typename Member>
constexpr Field<Record, Member> field(std::string_view key, Member Record::*member) {
  return {key, member, {}, Absent::omit};
}
// A field whose absent value is written as null (a key that is always there).
template <typename Record, typename Member>
constexpr Field<Record, Member> field_or_null(std::string_view key, Member Record::*member) {
  return {key, member, {}, Absent::null};
}

// The text of each value of an enumeration that travels by name: specialise with
//   static constexpr std::array<std::pair<E, std::string_view>, N> table
// where the first entry is the value an unknown name reads as.
template <typename E>
struct EnumNames;

template <typename E>
std::string_view name_of(E value) {
  for (const auto& [v, name] : EnumNames<E>::table) {
    if (v == value) return name;
  }
  return EnumNames<E>::table.front().second;
}

template <typename E>
E enum_from_name(std::string_view name) {
  for (const auto& [v, text] : EnumNames<E>::table) {
    if (text == name) return v;
  }
  return EnumNames<E>::table.front().first;
}

// How values are taken: Typed takes only the member's own JSON kind, for the program's own
// records; Loose is for what outside programs print, where numbers may come as text ("12,5" too)
// and texts as numbers or truth values.
struct Typed {};
struct Loose {};

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};
template <typename T>
struct is_vector : std::false_type {};
template <typename T>
struct is_vector<std::vector<T>> : std::true_type {};
template <typename T>
struct optional_value {
  using type = T;
};
template <typename T>
struct optional_value<std::optional<T>> {
  using type = T;
};
template <typename T>
inline constexpr bool kUnsupported = false;

// The member under `key`, null included; nullptr when `j` is no object or has no such key.
inline const Json* find(const Json& j, std::string_view key) {
  if (!j.is_object()) return nullptr;
  const auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

// The value as T under the rule, when it has T's kind.
template <typename T, typename Rule = Typed>
std::optional<T> value_as(const Json& v) {
  constexpr bool loose = std::is_same_v<Rule, Loose>;
  if constexpr (std::is_enum_v<T>) {
    if (!v.is_string()) return std::nullopt;
    return enum_from_name<T>(v.get_ref<const std::string&>());
  } else if constexpr (std::is_same_v<T, std::string>) {
    if constexpr (loose) {
      return scalar_text(v);
    } else {
      if (!v.is_string()) return std::nullopt;
      return v.get<std::string>();
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return std::nullopt;
    return v.get<bool>();
  } else if constexpr (std::integral<T>) {
    // Whole numbers, also when written with a zero fraction (3.0), within T's range; unsigned
    // members keep the full unsigned range.
    if constexpr (std::is_unsigned_v<T>) {
      if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        return std::in_range<T>(u) ? std::optional<T>(static_cast<T>(u)) : std::nullopt;
      }
    }
    if (!loose && v.is_string()) return std::nullopt;
    const auto w = whole_number(v);
    if (!w || !std::in_range<T>(*w)) return std::nullopt;
    return static_cast<T>(*w);
  } else if constexpr (std::is_same_v<T, double>) {
    return loose ? number_or_numeric_text(v) : as_number(v);
  } else if constexpr (is_vector<T>::value) {
    // A list: the items of the item type, others skipped.
    if (!v.is_array()) return std::nullopt;
    T out;
    for (const auto& item : v) {
      if (auto got = value_as<typename T::value_type, Rule>(item)) out.push_back(std::move(*got));
    }
    return out;
  } else {
    static_assert(kUnsupported<T>, "no JSON rule for this member type");
  }
}

// Reads one value into a member; false when the value is missing or of another kind (the member
// keeps what it held). A Nullable member becomes present-null on a null value.
template <typename Rule = Typed, typename M>
bool take_value(const Json* v, M& out) {
  if (!v) return false;
  if constexpr (is_optional<M>::value) {
    using Inner = typename M::value_type;
    if constexpr (is_optional<Inner>::value) {
      if (v->is_null()) {
        out = Inner();
        return true;
      }
      auto got = value_as<typename Inner::value_type, Rule>(*v);
      if (!got) return false;
      out = Inner(std::move(*got));
    } else {
      auto got = value_as<Inner, Rule>(*v);
      if (!got) return false;
      out = std::move(*got);
    }
  } else {
    auto got = value_as<M, Rule>(*v);
    if (!got) return false;
    out = std::move(*got);
  }
  return true;
}

// Reads the key into a member, as take_value.
template <typename Rule = Typed, typename M>
bool take(const Json& j, std::string_view key, M& out) {
  return take_value<Rule>(find(j, key), out);
}

template <typename T>
Json value_json(const T& v) {
  if constexpr (is_optional<T>::value) {
    return v ? value_json(*v) : Json(nullptr);
  } else if constexpr (std::is_enum_v<T>) {
    return Json(std::string(name_of(v)));
  } else if constexpr (is_vector<T>::value) {
    Json out = Json::array();
    for (const auto& item : v) out.push_back(value_json(item));
    return out;
  } else {
    return Json(v);
  }
}

// Writes one key: a value as it is, an optional when it holds one (or null when `absent` says),
// a Nullable present without a value as null.
template <typename T>
void put(Json& j, std::string_view key, const T& v, Absent absent = Absent::omit) {
  if constexpr (is_optional<T>::value) {
    if (!v) {
      if (absent == Absent::null) j[std::string(key)] = nullptr;
      return;
    }
  }
  j[std::string(key)] = value_json(v);
}

// Writes the key always: the value, or null when it is missing.
template <typename T>
void put_or_null(Json& j, std::string_view key, const T& v) {
  put(j, key, v, Absent::null);
}

// One field: written under its key; read from its key, else from its alias.
template <typename Record, typename Member>
void put(Json& j, const Record& r, const Field<Record, Member>& f) {
  put(j, f.key, r.*f.member, f.absent);
}

// An optional field that is left out when absent, whatever its table says.
template <typename Record, typename Member>
void put_present(Json& j, const Record& r, const Field<Record, Member>& f) {
  if (r.*f.member) put(j, r, f);
}

template <typename Rule = Typed, typename Record, typename Member>
void take(const Json& j, Record& r, const Field<Record, Member>& f) {
  if (!take<Rule>(j, f.key, r.*f.member) && !f.alias.empty()) take<Rule>(j, f.alias, r.*f.member);
}

// Every field of a table, in its order.
template <typename Record, typename... Fields>
void put_all(Json& j, const Record& r, const std::tuple<Fields...>& table) {
  std::apply([&](const auto&... f) { (put(j, r, f), ...); }, table);
}

template <typename Rule = Typed, typename Record, typename... Fields>
void take_all(const Json& j, Record& r, const std::tuple<Fields...>& table) {
  std::apply([&](const auto&... f) { (take<Rule>(j, r, f), ...); }, table);
}

// The JSON list of records, each by its own to_json.
template <typename T>
Json list_json(const std::vector<T>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

// The records of a JSON list: each object item read by `read`, other items skipped; absent when
// the value is not a list.
template <typename T, typename Read>
std::optional<std::vector<T>> list_from_json(const Json* list, Read read) {
  if (!list || !list->is_array()) return std::nullopt;
  std::vector<T> out;
  for (const auto& item : *list) {
    if (item.is_object()) out.push_back(read(item));
  }
  return out;
}

// As list_from_json, with no records when the key holds no list.
template <typename T, typename Read>
std::vector<T> records_of(const Json& j, std::string_view key, Read read) {
  auto list = list_from_json<T>(find(j, key), read);
  return list ? std::move(*list) : std::vector<T>{};
}

// A field that holds a record of its own, or a list of records (optional or not): written by
// their to_json (an absent one as null, or left out as the field says), read by `read` from an
// object (a list of objects).
template <typename Record, typename Member>
void put_record(Json& j, const Record& r, const Field<Record, Member>& f) {
  const auto& v = r.*f.member;
  const auto one = [](const auto& x) {
    if constexpr (is_vector<std::decay_t<decltype(x)>>::value) {
      return list_json(x);
    } else {
      return to_json(x);
    }
  };
  if constexpr (is_optional<Member>::value) {
    if (v) {
      j[std::string(f.key)] = one(*v);
    } else if (f.absent == Absent::null) {
      j[std::string(f.key)] = nullptr;
    }
  } else {
    j[std::string(f.key)] = one(v);
  }
}

template <typename Record, typename Member, typename Read>
void take_record(const Json& j, Record& r, const Field<Record, Member>& f, Read read) {
  using T = typename optional_value<Member>::type;
  const Json* v = find(j, f.key);
  if constexpr (is_vector<T>::value) {
    if (auto list = list_from_json<typename T::value_type>(v, read)) r.*f.member = std::move(*list);
  } else if (v && v->is_object()) {
    r.*f.member = read(*v);
  }
}

}  // namespace fields
}  // namespace orvo::common
