// How the drive and event records name their JSON keys once: a record's fields form a table of
// (key, member) pairs that its writer and its reader both walk, so a key cannot be spelt two ways.
// Writers put absent values as null; readers leave a member at its default when the value is
// missing or of another kind. Header-only and stateless.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json.h"
#include "diskevents/records/loose_json.h"

namespace orvo::diskevents::fields {

using common::Json;

template <typename Record, typename Member>
struct Field {
  std::string_view key;
  Member Record::*member;
  std::string_view alias{};  // an older key the reader takes when `key` gives nothing
};
template <typename Record, typename Member>
Field(std::string_view, Member Record::*) -> Field<Record, Member>;
template <typename Record, typename Member>
Field(std::string_view, Member Record::*, std::string_view) -> Field<Record, Member>;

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

// How values are taken: Typed takes only the member's own JSON kind (the common/json.h getters);
// Loose is for what outside programs print, where numbers may come as text and texts as numbers
// (the loose readers of loose_json.h).
struct Typed {};
struct Loose {};

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

template <typename T>
struct optional_value {
  using type = T;
};
template <typename T>
struct optional_value<std::optional<T>> {
  using type = T;
};
template <typename T>
struct is_vector : std::false_type {};
template <typename T>
struct is_vector<std::vector<T>> : std::true_type {};

template <typename T>
inline constexpr bool kUnsupported = false;

template <typename T, typename Rule = Typed>
std::optional<T> read_value(const Json& j, std::string_view key) {
  constexpr bool loose = std::is_same_v<Rule, Loose>;
  if constexpr (std::is_enum_v<T>) {
    const auto text = common::get_string(j, key);
    return text ? std::optional<T>(enum_from_name<T>(*text)) : std::nullopt;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if constexpr (loose) {
      const Json* v = detail::present_member(j, key);
      return v ? detail::scalar_text(*v) : std::nullopt;
    } else {
      return common::get_string(j, key);
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    return common::get_bool(j, key);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    if constexpr (loose) {
      const Json* v = detail::present_member(j, key);
      return v ? common::whole_number(*v) : std::nullopt;
    } else {
      return common::get_int(j, key);
    }
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    // Sizes in bytes: whole and not negative; the full unsigned range is kept.
    const Json* v = detail::present_member(j, key);
    if (v && v->is_number_unsigned()) return v->get<std::uint64_t>();
    const auto whole = common::get_int(j, key);
    return whole && *whole >= 0 ? std::optional<T>(static_cast<T>(*whole)) : std::nullopt;
  } else if constexpr (std::is_same_v<T, double>) {
    if constexpr (loose) {
      return detail::number(detail::present_member(j, key));
    } else {
      return common::get_number(j, key);
    }
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    // A list of texts; items of other kinds are not texts and are left out.
    const Json* list = common::get_array(j, key);
    if (!list) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : *list) {
      if (item.is_string()) out.push_back(item.get<std::string>());
    }
    return out;
  } else {
    static_assert(kUnsupported<T>, "no JSON rule for this member type");
  }
}

template <typename T>
Json value_json(const T& v) {
  if constexpr (is_optional<T>::value) {
    return v ? value_json(*v) : Json(nullptr);
  } else if constexpr (std::is_enum_v<T>) {
    return Json(std::string(name_of(v)));
  } else {
    return Json(v);
  }
}

// One field: written under its key; read from its key, else from its alias.
template <typename Record, typename Member>
void put(Json& j, const Record& r, const Field<Record, Member>& f) {
  j[std::string(f.key)] = value_json(r.*f.member);
}

// An optional field that is left out, rather than written as null, when absent.
template <typename Record, typename Member>
void put_present(Json& j, const Record& r, const Field<Record, Member>& f) {
  if (r.*f.member) put(j, r, f);
}

template <typename Rule = Typed, typename Record, typename Member>
void take(const Json& j, Record& r, const Field<Record, Member>& f) {
  if constexpr (is_optional<Member>::value) {
    using T = typename Member::value_type;
    auto v = read_value<T, Rule>(j, f.key);
    if (!v && !f.alias.empty()) v = read_value<T, Rule>(j, f.alias);
    r.*f.member = std::move(v);
  } else {
    auto v = read_value<Member, Rule>(j, f.key);
    if (!v && !f.alias.empty()) v = read_value<Member, Rule>(j, f.alias);
    if (v) r.*f.member = std::move(*v);
  }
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
std::optional<std::vector<T>> list_from_json(const Json& j, std::string_view key, Read read) {
  const Json* list = common::get_array(j, key);
  if (!list) return std::nullopt;
  std::vector<T> out;
  for (const auto& item : *list) {
    if (item.is_object()) out.push_back(read(item));
  }
  return out;
}

// A field that holds a record of its own, or a list of records (optional or not): written by
// their to_json (an absent one as null), read by `read` from an object (a list of objects).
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
    j[std::string(f.key)] = v ? one(*v) : Json(nullptr);
  } else {
    j[std::string(f.key)] = one(v);
  }
}

template <typename Record, typename Member, typename Read>
void take_record(const Json& j, Record& r, const Field<Record, Member>& f, Read read) {
  using T = typename optional_value<Member>::type;
  if constexpr (is_vector<T>::value) {
    if (auto list = list_from_json<typename T::value_type>(j, f.key, read)) {
      r.*f.member = std::move(*list);
    }
  } else if (const Json* o = common::get_object(j, f.key)) {
    r.*f.member = read(*o);
  }
}

}  // namespace orvo::diskevents::fields
