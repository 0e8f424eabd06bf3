// JSON helpers over nlohmann::ordered_json (keys keep their insertion order): writers in the
// layout the reports and status messages use, a parser that never throws, and tolerant typed
// getters for records read from files and outside programs (wrong types read as absent).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::common {

using Json = nlohmann::ordered_json;

struct DumpOptions {
  int indent = -1;            // < 0: one line with ", " and ": " separators; >= 0: pretty, ","
  bool ensure_ascii = false;  // true: non-ASCII as \uXXXX escapes
};

// Floats are written in repr form ("100.0", "7.42"); NaN and infinities become null.
std::string dump(const Json& j, DumpOptions opts = {});
inline std::string dump_pretty(const Json& j) { return dump(j, {.indent = 2}); }
// The same text handed to put in pieces of about `piece` bytes (longer when one string is), for
// texts too large to hold whole; put answers false to stop. False when put stopped it.
bool dump_in_pieces(const Json& j, DumpOptions opts,
                    const std::function<bool(std::string_view)>& put,
                    std::size_t piece = std::size_t{256} << 10);

// Parses text (a UTF-8 BOM is skipped); nullopt when it is not JSON or nests deeper than
// kMaxJsonDepth arrays and objects (copying or writing such a value would exhaust the stack).
inline constexpr int kMaxJsonDepth = 256;
std::optional<Json> parse_json(std::string_view text);
// Parses and requires an object.
std::optional<Json> parse_json_object(std::string_view text);

// Tolerant getters: absent when the key is missing, null, or of another type.
const Json* get_value(const Json& j, std::string_view key);  // any type but null
std::optional<std::string> get_string(const Json& j, std::string_view key);
// Also absent when the text is empty, for names where "" means the writer had none.
std::optional<std::string> get_nonempty_string(const Json& j, std::string_view key);
std::optional<double> get_number(const Json& j, std::string_view key);     // bools are not numbers
std::optional<std::int64_t> get_int(const Json& j, std::string_view key);  // whole numbers only
std::optional<bool> get_bool(const Json& j, std::string_view key);
const Json* get_object(const Json& j, std::string_view key);
const Json* get_array(const Json& j, std::string_view key);

// The member itself, or a null value when j is not an object or has no such key; for readers
// that pass members on to value-level rules (as_number, whole_number, truthy).
const Json& member_or_null(const Json& j, std::string_view key);

// A value as a number: finite JSON numbers only; texts, bools and null are not numbers.
std::optional<double> as_number(const Json& v);
// The same, and numeric text as parse_number reads it ("47,5", " 12.25 "), as scripts and tools
// that print numbers as strings give them.
std::optional<double> number_or_numeric_text(const Json& v);
// A value as text: texts as they are, numbers in their JSON form ("12", "7.5"); absent for null,
// bools, lists and objects.
std::optional<std::string> text_or_number(const Json& v);
// Text of any scalar: texts as they are, numbers and truth values in their JSON form; absent for
// null, objects and lists.
std::optional<std::string> scalar_text(const Json& v);

// A whole number from a number (fractions and values past int64 refused) or from numeric text,
// as tools that print numbers as strings give them.
std::optional<std::int64_t> whole_number(const Json& v);

// Loose truth of a value: null, false, zero and empty texts, lists and objects are false.
bool truthy(const Json& v);

// Value helpers for optional members written as null when absent.
template <typename T>
Json opt(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace orvo::common
