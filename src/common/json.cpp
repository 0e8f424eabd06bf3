#include "common/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "common/numbers.h"
#include "common/text.h"

namespace orvo::common {
namespace {

void write_string(std::string& out, const std::string& s, bool ensure_ascii) {
  out += '"';
  const std::string t = sanitize_utf8(s);
  for (std::size_t i = 0; i < t.size(); ++i) {
    const auto c = static_cast<unsigned char>(t[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      default:
        break;
    }
    if (c < 0x20) {
      out += fmt::format("\\u{:04x}", c);
    } else if (c < 0x80 || !ensure_ascii) {
      out += static_cast<char>(c);
    } else {
      // Decode one sequence (valid after sanitising) and write UTF-16 escapes.
      int len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
      std::uint32_t cp = c & (0x7F >> len);
      for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(t[i + k]) & 0x3F);
      i += len - 1;
      if (cp >= 0x10000) {
        cp -= 0x10000;
        out += fmt::format("\\u{:04x}\\u{:04x}", 0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF));
      } else {
        out += fmt::format("\\u{:04x}", cp);
      }
    }
  }
  out += '"';
}

void write(std::string& out, const Json& j, const DumpOptions& o, int depth) {
  const bool pretty = o.indent >= 0;
  auto newline = [&](int d) {
    out += '\n';
    out.append(static_cast<std::size_t>(d * o.indent), ' ');
  };
  switch (j.type()) {
    case Json::value_t::null:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += j.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      out += std::to_string(j.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      out += std::to_string(j.get<std::uint64_t>());
      return;
    case Json::value_t::number_float: {
      const double v = j.get<double>();
      out += std::isfinite(v) ? float_repr(v) : "null";
      return;
    }
    case Json::value_t::string:
      write_string(out, j.get_ref<const std::string&>(), o.ensure_ascii);
      return;
    case Json::value_t::array: {
      if (j.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& v : j) {
        if (!first) out += pretty ? "," : ", ";
        first = false;
        if (pretty) newline(depth + 1);
        write(out, v, o, depth + 1);
      }
      if (pretty) newline(depth);
      out += ']';
      return;
    }
    case Json::value_t::object: {
      if (j.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [k, v] : j.items()) {
        if (!first) out += pretty ? "," : ", ";
        first = false;
        if (pretty) newline(depth + 1);
        write_string(out, k, o.ensure_ascii);
        out += ": ";
        write(out, v, o, depth + 1);
      }
      if (pretty) newline(depth);
      out += '}';
      return;
    }
    default:
      out += "null";
      return;  // binary and discarded values never travel
  }
}

}  // namespace

std::string dump(const Json& j, DumpOptions opts) {
  std::string out;
  write(out, j, opts, 0);
  return out;
}

namespace {
// Nesting depth of the arrays and objects in text, strings skipped; stops once past limit.
int nesting_depth(std::string_view text, int limit) {
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > limit) break;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}
}  // namespace

std::optional<Json> parse_json(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (nesting_depth(text, kMaxJsonDepth) > kMaxJsonDepth) return std::nullopt;
  Json j = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

std::optional<Json> parse_json_object(std::string_view text) {
  auto j = parse_json(text);
  if (!j || !j->is_object()) return std::nullopt;
  return j;
}

namespace {
const Json* member(const Json& j, std::string_view key) {
  if (!j.is_object()) return nullptr;
  const auto it = j.find(std::string(key));
  return it == j.end() ? nullptr : &*it;
}
}  // namespace

const Json* get_value(const Json& j, std::string_view key) {
  const Json* v = member(j, key);
  return v && !v->is_null() ? v : nullptr;
}

const Json& member_or_null(const Json& j, std::string_view key) {
  static const Json& null_value = *new Json();  // never destroyed: readers may run at exit
  const Json* v = member(j, key);
  return v ? *v : null_value;
}

std::optional<std::string> get_string(const Json& j, std::string_view key) {
  const Json* v = member(j, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::string> get_nonempty_string(const Json& j, std::string_view key) {
  auto s = get_string(j, key);
  if (s && s->empty()) return std::nullopt;
  return s;
}

std::optional<double> as_number(const Json& v) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

std::optional<double> number_or_numeric_text(const Json& v) {
  if (v.is_string()) return parse_number(v.get_ref<const std::string&>());
  return as_number(v);
}

std::optional<std::string> text_or_number(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return dump(v);
  return std::nullopt;
}

std::optional<std::string> scalar_text(const Json& v) {
  if (v.is_null() || v.is_object() || v.is_array()) return std::nullopt;
  if (v.is_string()) return v.get<std::string>();
  return dump(v);
}

std::optional<double> get_number(const Json& j, std::string_view key) {
  const Json* v = member(j, key);
  return v ? as_number(*v) : std::nullopt;
}

std::optional<std::int64_t> get_int(const Json& j, std::string_view key) {
  const Json* v = member(j, key);
  if (!v || v->is_string()) return std::nullopt;
  return whole_number(*v);
}

std::optional<std::int64_t> whole_number(const Json& v) {
  // Unsigned first: the library counts unsigned numbers as integers too.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
    return std::nullopt;
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e18) {
      return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
  }
  if (v.is_string()) return parse_int(trim(v.get_ref<const std::string&>()));
  return std::nullopt;
}

std::optional<bool> get_bool(const Json& j, std::string_view key) {
  const Json* v = member(j, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

bool truthy(const Json& v) {
  switch (v.type()) {
    case Json::value_t::boolean:
      return v.get<bool>();
    case Json::value_t::number_integer:
      return v.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return v.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
      return v.get<double>() != 0.0;
    case Json::value_t::string:
      return !v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return !v.empty();
    default:
      return false;
  }
}

const Json* get_object(const Json& j, std::string_view key) {
  const Json* v = member(j, key);
  return v && v->is_object() ? v : nullptr;
}

const Json* get_array(const Json& j, std::string_view key) {
  const Json* v = member(j, key);
  return v && v->is_array() ? v : nullptr;
}

}  // namespace orvo::common
