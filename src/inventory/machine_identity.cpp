/*
 * Turns raw firmware texts into a model name, a revision and a serial number. The resolvers walk
 * their candidates in a fixed order, drop filler through is_placeholder and trim the winner
 * through clean_field. When the direct fields give nothing, the model and revision paths dig into
 * the system SKU with regular expressions before they fall back to the BIOS version. The patterns
 * are built once, on first use, and no other state is kept between calls.
 */
#include "inventory/machine_identity.h"

#include <algorithm>
#include <array>

#include "common/regex.h"
#include "common/text.h"

namespace orvo::inventory {
namespace {

// The patterns and constants below are made with new and never destroyed: the sensor bridge's
// thread may still use them while the process runs its exit handlers.

using common::Regex;

// Entries must be lower case and without outer blanks, since is_placeholder compares them whole
// with a trimmed, lower-cased text. Punctuation is not evened out, so "oem" and "o.e.m." need
// separate rows.
constexpr std::array<std::string_view, 23> PLACEHOLDERS = {
    "",
    "na",
    "nd",
    "oem",
    "none",
    "null",
    "invalid",
    "unknown",
    "n/a",
    "n/d",
    "no dpk",
    "o.e.m.",
    "not specified",
    "default string",
    "not applicable",
    "system version",
    "system manufacturer",
    "system product name",
    "to be filled by oem",
    "system serial number",
    "chassis serial number",
    "to be filled by o.e.m.",
    "base board serial number",
};

// Searched as plain substrings of the lower-cased SKU, so these must be lower case too.
constexpr std::array<std::string_view, 16> SKU_MODEL_HINTS = {
    "nitro",  "predator", "aspire", "swift",   "travelmate", "ideapad",  "thinkpad", "yoga",
    "legion", "rog",      "tuf",    "zenbook", "vivobook",   "pavilion", "envy",     "omen"};

// The second test demands at least one cased letter: "123" equals its own upper case but is not a
// capitals label.
bool is_all_upper(const std::string& s) {
  return s == common::to_upper(s) && s != common::to_lower(s);
}

// Word-by-word capitals: a cased letter after an uncased character goes upper, the rest lower.
// Only labels that read the same in capitals come here, so the text is valid UTF-8.
std::string capitalise_words(const std::string& s) {
  // prev_cased carries over from one code point to the next, so digits restart a word: "82XV"
  // becomes "82Xv".
  std::string out;
  bool prev_cased = false;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t from = i;
    common::next_codepoint(s, i);
    const std::string cp = s.substr(from, i - from);
    const std::string lower = common::to_lower(cp);
    const std::string upper = common::to_upper(cp);
    out += prev_cased ? lower : upper;
    prev_cased = lower != upper;
  }
  return out;
}

std::optional<std::string> label_from_fm(const std::string& sku) {
  // The lazy group stops at the first "_BU_" or at the end, so "..._FM_THINKPAD_BU_x" yields
  // "THINKPAD".
  static const Regex& fm_re = *new Regex("(?:^|_)FM_([^_].*?)(?:_BU_|$)", Regex::kIgnoreCase);
  const auto m = fm_re.find(sku);
  if (!m) return std::nullopt;
  const std::string label = common::trim(common::replace_all((*m)[1], "_", " "));
  if (is_placeholder(label)) return std::nullopt;
  // Mixed case or several words are taken as already readable and returned untouched.
  if (!is_all_upper(label) || label.find(' ') != std::string::npos) return label;
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kBrands = {{
      {"IDEAPAD", "IdeaPad"},
      {"THINKPAD", "ThinkPad"},
      {"YOGA", "Yoga"},
      {"LEGION", "Legion"},
  }};
  // The brand table goes before the general rule, which would turn "THINKPAD" into "Thinkpad".
  for (const auto& [upper, brand] : kBrands) {
    if (label == upper) return std::string(brand);
  }
  return capitalise_words(label);
}

// Without a hint word the SKU is refused, as the result here is nearly the whole SKU:
// "LENOVO-legion_y540" gives "legion y540".
std::optional<std::string> label_from_brand(const std::string& sku) {
  const std::string lower = common::to_lower(sku);
  if (!common::contains_any(lower, SKU_MODEL_HINTS)) return std::nullopt;
  static const Regex& lenovo_re = *new Regex("^LENOVO[_-]?", Regex::kIgnoreCase);
  const std::string rest =
      common::trim(common::replace_all(lenovo_re.replace_all(sku, ""), "_", " "));
  if (is_placeholder(rest)) return std::nullopt;
  return common::cut_codepoints(rest, 48);
}

// The shape check comes first because the digit test alone would also accept "0", "-" or an empty
// text.
bool is_null_uuid(std::string_view value) {
  if (!looks_like_uuid(value)) return false;
  const auto t = common::trim_view(value);
  return std::all_of(t.begin(), t.end(), [](char c) { return c == '0' || c == '-'; });
}

}  // namespace

bool is_placeholder(std::optional<std::string_view> value) {
  if (!value) return true;
  const std::string lower = common::to_lower(common::trim_view(*value));
  return std::find(PLACEHOLDERS.begin(), PLACEHOLDERS.end(), lower) != PLACEHOLDERS.end();
}

std::string clean_field(std::optional<std::string_view> value, std::string_view fallback) {
  if (is_placeholder(value)) return std::string(fallback);
  return common::trim(*value);
}

std::optional<std::string> parse_system_sku(std::optional<std::string_view> system_sku) {
  if (is_placeholder(system_sku)) return std::nullopt;
  const std::string sku = common::trim(*system_sku);
  // The FM label goes first: a SKU ending in "FM_IdeaPad Slim 3 15ABR8" also holds the hint
  // "ideapad", and the brand path would return its machine codes along with the name.
  if (auto label = label_from_fm(sku)) return label;
  return label_from_brand(sku);
}

std::string resolve_model(const ModelCandidates& c) {
  for (const auto* v : {&c.model, &c.product, &c.csp_name, &c.csp_version}) {
    if (!is_placeholder(*v)) return clean_field(*v);
  }
  if (auto label = parse_system_sku(c.system_sku)) return *label;
  // An empty fallback keeps a missing part testable; the default "N/D" would end up inside the
  // joined name.
  const std::string bios = clean_field(c.bios_version, "");
  const std::string maker = clean_field(c.manufacturer, "");
  if (!bios.empty() && !maker.empty()) return maker + " " + bios;
  if (!maker.empty()) return maker;
  if (!bios.empty()) return bios;
  return "notebook";
}

std::optional<std::string> parse_board_code(std::optional<std::string_view> system_sku) {
  if (is_placeholder(system_sku)) return std::nullopt;
  // The outer trim matters for this pattern: in " MT_20XW " the leading blank would keep "^" from
  // matching before MT.
  static const Regex& code_re = *new Regex("(?:^|_)(?:MT|BI|BS)_([^_]+)", Regex::kIgnoreCase);
  const auto m = code_re.find(common::trim_view(*system_sku));
  if (!m) return std::nullopt;
  const std::string code = common::trim((*m)[1]);
  if (is_placeholder(code)) return std::nullopt;
  return code;
}

bool looks_like_uuid(std::string_view value) {
  static const Regex& uuid_re = *new Regex(
      "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}", Regex::kIgnoreCase);
  return uuid_re.full_match(common::trim_view(value)).has_value();
}

std::string resolve_revision(const std::vector<std::optional<std::string>>& candidates,
                             const RevisionHints& hints) {
  for (const auto& c : candidates) {
    if (!is_placeholder(c)) return clean_field(c);
  }
  if (auto code = parse_board_code(hints.system_sku)) return *code;
  return clean_field(hints.bios_version);
}

std::string resolve_serial(const std::vector<std::optional<std::string>>& candidates) {
  for (const auto& c : candidates) {
    // The filler test also guards the dereference, since a missing value counts as filler.
    if (!is_placeholder(c) && !is_null_uuid(*c)) return clean_field(c);
  }
  return "N/D";
}

}  // namespace orvo::inventory
