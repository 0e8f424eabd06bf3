#include "common/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/numbers.h"
#include "common/text.h"

namespace orvo::common {
namespace {

// Bytes a JSON text carries as they are: printable ASCII but the quote and the backslash, and
// (unless ASCII is asked for) the bytes of multi-byte UTF-8 sequences.
bool verbatim(unsigned char c, bool ensure_ascii) {
  if (c >= 0x80) return !ensure_ascii;
  return c >= 0x20 && c != '"' && c != '\\';
}

void write_hex4(std::string& out, std::uint32_t v) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

void write_string(std::string& out, std::string_view s, bool ensure_ascii) {
  // A report holds tens of thousands of texts, nearly all valid: only a broken one pays for a
  // cleaned copy, and runs of plain bytes are copied at once.
  std::string cleaned;
  const bool non_ascii =
      std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  if (non_ascii && !is_valid_utf8(s)) {
    cleaned = sanitize_utf8(s);
    s = cleaned;
  }
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t run = i;
    while (run < s.size() && verbatim(static_cast<unsigned char>(s[run]), ensure_ascii)) ++run;
    out.append(s.data() + i, run - i);
    i = run;
    if (i == s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          write_hex4(out, c);
        } else {
          // One whole sequence (the text is valid by now) as UTF-16 escapes.
          std::uint32_t cp = next_codepoint(s, i);
          if (cp >= 0x10000) {
            cp -= 0x10000;
            write_hex4(out, 0xD800 + (cp >> 10));
            write_hex4(out, 0xDC00 + (cp & 0x3FF));
          } else {
            write_hex4(out, cp);
          }
          continue;
        }
        break;
    }
    ++i;
  }
  out += '"';
}

template <typename Int>
void write_integer(std::string& out, Int v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Hands the text made so far to a sink once it reaches a piece's size, so a text of megabytes
// goes out through one small buffer that stays in the cache.
struct Spill {
  const std::function<bool(std::string_view)>& put;
  std::size_t piece;
  bool ok = true;
  // False once the sink has refused a piece: the writer stops.
  bool operator()(std::string& out) {
    if (!ok) return false;
    if (out.size() < piece) return true;
    ok = put(out);
    out.clear();
    return ok;
  }
};

void write(std::string& out, const Json& j, const DumpOptions& o, int depth, Spill* spill) {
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
      write_integer(out, j.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      write_integer(out, j.get<std::uint64_t>());
      return;
    case Json::value_t::number_float: {
      const double v = j.get<double>();
      if (std::isfinite(v)) {
        append_float_repr(out, v);
      } else {
        out += "null";
      }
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
        write(out, v, o, depth + 1, spill);
        if (spill != nullptr && !(*spill)(out)) return;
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
      for (const auto& [k, v] : j.get_ref<const Json::object_t&>()) {
        if (!first) out += pretty ? "," : ", ";
        first = false;
        if (pretty) newline(depth + 1);
        write_string(out, k, o.ensure_ascii);
        out += ": ";
        write(out, v, o, depth + 1, spill);
        if (spill != nullptr && !(*spill)(out)) return;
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

// Room the text of j takes, a little more for numbers and less for escapes: reserved up front
// so a report of megabytes is written without moving its text as it grows.
std::size_t size_hint(const Json& j, const DumpOptions& o, int depth) {
  const std::size_t line = o.indent >= 0 ? 2 + static_cast<std::size_t>((depth + 1) * o.indent) : 2;
  switch (j.type()) {
    case Json::value_t::string:
      return j.get_ref<const std::string&>().size() + 2;
    case Json::value_t::array: {
      std::size_t n = 2 + line;
      for (const auto& v : j) n += line + size_hint(v, o, depth + 1);
      return n;
    }
    case Json::value_t::object: {
      std::size_t n = 2 + line;
      for (const auto& [k, v] : j.get_ref<const Json::object_t&>()) {
        n += line + k.size() + 4 + size_hint(v, o, depth + 1);
      }
      return n;
    }
    default:
      return 24;  // the longest number text
  }
}

}  // namespace

std::string dump(const Json& j, DumpOptions opts) {
  std::string out;
  if (j.is_structured()) out.reserve(size_hint(j, opts, 0));
  write(out, j, opts, 0, nullptr);
  return out;
}

bool dump_in_pieces(const Json& j, DumpOptions opts,
                    const std::function<bool(std::string_view)>& put, std::size_t piece) {
  std::string out;
  out.reserve(piece + piece / 4);
  Spill spill{put, piece};
  write(out, j, opts, 0, &spill);
  return spill.ok && (out.empty() || put(out));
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
// The value at the key, null included; nullptr when j is not an object or lacks the key.
const Json* find_member(const Json& j, std::string_view key) {
  if (!j.is_object()) return nullptr;
  const auto it = j.find(std::string(key));
  return it == j.end() ? nullptr : &*it;
}
}  // namespace

const Json* get_value(const Json& j, std::string_view key) {
  const Json* v = find_member(j, key);
  return v && !v->is_null() ? v : nullptr;
}

const Json& member_or_null(const Json& j, std::string_view key) {
  static const Json& null_value = *new Json();  // never destroyed: readers may run at exit
  const Json* v = find_member(j, key);
  return v ? *v : null_value;
}

std::optional<std::string> get_string(const Json& j, std::string_view key) {
  const Json* v = find_member(j, key);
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
  const Json* v = find_member(j, key);
  return v ? as_number(*v) : std::nullopt;
}

std::optional<std::int64_t> get_int(const Json& j, std::string_view key) {
  const Json* v = find_member(j, key);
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
  const Json* v = find_member(j, key);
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
  const Json* v = find_member(j, key);
  return v && v->is_object() ? v : nullptr;
}

const Json* get_array(const Json& j, std::string_view key) {
  const Json* v = find_member(j, key);
  return v && v->is_array() ? v : nullptr;
}

}  // namespace orvo::common
