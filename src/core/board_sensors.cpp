/*
 * Judges from a sensor row's names and types whether it belongs to the motherboard, and builds row
 * lists for temperatures, notebook energy and fans. The type text is reduced to a plain kind and
 * looked up in tables; regular expressions over the names settle what the tables leave open. The
 * order of those tests matters, since one name may fit several groups. The list builders copy rows
 * and leave their input unchanged, and the only lasting state is the constant tables, the compiled
 * expressions and a shared empty string.
 */
#include "core/board_sensors.h"

#include <algorithm>
#include <set>
#include <utility>

#include "common/regex.h"
#include "common/text.h"

namespace orvo::core {
namespace {

using common::Regex;

// Like the other expressions here, this is a function-local static: compiled on the first call,
// shared from then on and destroyed at exit.
const Regex& board_name_re() {
  // The embedded controller shows up as a bare "EC" word, also inside names like "EC_Fan1"
  // where \b would not see it, hence the look-around.
  static const Regex re(
      R"((?:\bite\b|\bit8\d{2,}\b|\bnct\d+\b|\bnuvoton\b|\bfintek\b|\bf\d{4,}\b|)"
      R"(\bsuper\s*i/?o\b|\bembedded\s*controller\b|(?<![a-z0-9])ec(?![a-z0-9])|\bacpi\b|)"
      R"(\blpc\b|\bsmbus\b|\bmotherboard\b|\bmainboard\b))",
      Regex::kIgnoreCase);
  return re;
}
// The word bounds count an underscore as part of the word, so "VBAT" matches and "VBAT_1" does
// not.
const Regex& cmos_re() {
  static const Regex re(R"(\b(?:cmos|vbat|vbattery|rtc)\b)", Regex::kIgnoreCase);
  return re;
}
// The numeric rails carry no word bounds, because \b does not hold before a plus sign at the start
// of a name such as "+12V".
const Regex& rail_re() {
  static const Regex re(
      R"((?:\+12v|\+5v|\+3\.?3v|3vsb|5vsb|12v|5v|3\.3v|\bvin\d*\b|\bavcc\b|\bvtt\b))",
      Regex::kIgnoreCase);
  return re;
}
// The closing \b after "core #" demands a word character next, so "Core #1" matches and a bare
// "Core #" does not.
const Regex& cpu_vid_re() {
  static const Regex re(R"(\b(?:vid|svi2|core\s*#|soc\s*\(|vcore)\b)", Regex::kIgnoreCase);
  return re;
}
const Regex& gpu_volt_re() {
  static const Regex re(R"(\b(?:gpu\s*core|graphics)\b)", Regex::kIgnoreCase);
  return re;
}
// The last alternative has no closing bound and takes any word that begins with it, such as
// "Ventilador".
const Regex& fan_name_re() {
  static const Regex re(R"(\bfan\b|\bcool(?:er)?\b|\bpwm\b|\bventil)", Regex::kIgnoreCase);
  return re;
}
const Regex& board_temp_re() {
  static const Regex re(
      R"(\b(?:system|ambient|motherboard|mainboard|pch|chipset|vr(?:m)?|dimm|sodimm|auc|)"
      R"(t_?sensor|temp\s*\d+|thermal)\b)",
      Regex::kIgnoreCase);
  return re;
}
const Regex& cpu_temp_re() {
  static const Regex re(R"(\b(?:cpu|tctl|tdie|package|ccd|core)\b)", Regex::kIgnoreCase);
  return re;
}
// The widest of three GPU name lists. Controller names and chip labels are held against this one,
// board voltages against discrete_gpu_re and board temperatures against gpu_brand_re, so a change
// to one does not reach the others.
const Regex& gpu_like_re() {
  static const Regex re("geforce|radeon|rtx|gtx|uhd graphics", Regex::kIgnoreCase);
  return re;
}
const Regex& discrete_gpu_re() {
  static const Regex re("geforce|radeon|rtx", Regex::kIgnoreCase);
  return re;
}
const Regex& gpu_brand_re() {
  static const Regex re("geforce|radeon", Regex::kIgnoreCase);
  return re;
}

// Searched as substrings of lowered text, so entries must be lower case; the space in "rog " keeps
// it from matching inside "program". The size must equal the number of entries: a spare slot would
// be an empty text, which is found in every machine's name.
constexpr std::array<std::string_view, 33> NOTEBOOK_HINTS = {
    "laptop",   "notebook",   "portable",  "ultrabook", "convertible", "detachable", "zephyrus",
    "strix",    "tuf gaming", "rog ",      "nitro",     "aspire",      "thinkpad",   "latitude",
    "inspiron", "vostro",     "precision", "elitebook", "probook",     "pavilion",   "legion",
    "ideapad",  "yoga",       "surface",   "macbook",   "g14",         "g15",        "g16",
    "g7",       "g8",         "ga402",     "ga403",     "gx701"};
constexpr std::array<std::string_view, 5> LAPTOP_CHASSIS = {"8", "9", "10", "14", "31"};

// Returns a reference into the optional or to a shared empty string, so the result must not
// outlive the row it came from.
const std::string& or_empty(const std::optional<std::string>& s) {
  static const std::string empty;
  return s ? *s : empty;
}

// The text, or the fallback when it is missing or empty.
std::string text_or(const std::optional<std::string>& s, std::string_view fallback) {
  // Text made only of spaces counts as present here, unlike in first_text.
  return s && !s->empty() ? *s : std::string(fallback);
}

// The first of the two texts that is not blank.
const std::string& first_text(const std::optional<std::string>& a,
                              const std::optional<std::string>& b) {
  // Reading *a needs no further test, as text that is not blank must be present. When a is blank,
  // b is returned as it stands, even if it is blank too.
  return !common::trim_view(or_empty(a)).empty() ? *a : or_empty(b);
}

// Brings spellings together for the table lookup: "Super_IO" and "super io" both become "superio".
// Only ASCII letters are lowered, and type wins over hardware_type unless it is blank.
std::string kind_of(const std::optional<std::string>& type,
                    const std::optional<std::string>& hardware_type) {
  std::string kind;
  for (const char c : common::trim_view(first_text(type, hardware_type))) {
    if (c == ' ' || c == '_') continue;
    kind += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return kind;
}
std::string row_kind(const SensorRow& r) { return kind_of(r.type, r.hardware_type); }

template <std::size_t N>
bool listed(std::string_view s, const std::array<std::string_view, N>& table) {
  return std::find(table.begin(), table.end(), s) != table.end();
}
bool is_board_kind(std::string_view kind) { return listed(kind, BOARD_HW_TYPES); }
// The prefix test covers kinds such as "gpunvidia" without a table entry for each.
bool is_excluded_kind(std::string_view kind) {
  return kind.starts_with("gpu") || listed(kind, EXCLUDE_HW_TYPES);
}

// The spaces keep words of neighbouring members apart, so the word bounds in the expressions still
// hold.
std::string row_text(const SensorRow& r) {
  return or_empty(r.hardware) + " " + or_empty(r.name) + " " + or_empty(r.type) + " " +
         or_empty(r.hardware_type);
}

// Compares as given: callers lower the haystack and write the needles in lower case.
bool contains_any(std::string_view haystack, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view n) { return haystack.find(n) != haystack.npos; });
}

// A row that stands for a chip by its name alone, to ask whether that chip is the board's.
bool chip_is_board_controller(const std::string& chip, const std::string& kind_text) {
  // type stays unset, so kind_of falls through to hardware_type.
  SensorRow probe;
  probe.name = chip;
  probe.hardware = chip;
  probe.hardware_type = kind_text;
  return is_board_controller(probe);
}

// A name that already says PWM or holds a percent sign is returned unchanged, so "CPU PWM" does
// not get a second suffix.
std::string with_pwm_suffix(const std::string& name, std::string_view suffix) {
  if (common::contains_icase(name, "pwm") || name.find('%') != std::string::npos) return name;
  return name + std::string(suffix);
}

}  // namespace

bool looks_like_notebook(std::string_view chassis, std::string_view product,
                         std::string_view system) {
  const std::string all = common::to_lower(std::string(chassis) + " " + std::string(product) + " " +
                                           std::string(system));
  for (const auto hint : NOTEBOOK_HINTS) {
    if (all.find(hint) != std::string::npos) return true;
  }
  // Codes may be parted by commas or semicolons: "3;10" becomes "3,10", and the piece "10" is in
  // the table. Pieces are compared whole, so "18" does not match "8".
  const std::string codes = common::replace_all(std::string(chassis), ";", ",");
  for (const auto& piece : common::split(codes, ',')) {
    if (listed(common::trim_view(piece), LAPTOP_CHASSIS)) return true;
  }
  return false;
}

bool is_excluded_compute(const SensorRow& row) {
  const std::string kind = row_kind(row);
  if (is_excluded_kind(kind)) return true;
  // A kind that merely contains "gpu" is not enough; one of the names below must appear as well.
  // The space in "rtx " is met even at the end of the hardware name, because row_text adds one
  // there.
  if (kind.find("gpu") == std::string::npos) return false;
  const std::string text = common::ascii_lower(row_text(row));
  return contains_any(text, {"geforce", "radeon", "rtx ", "gtx "});
}

// An excluded kind loses even if the name mentions a board chip, and a board kind wins without a
// look at the name. The name decides only for kinds in neither table.
bool is_board_controller(const SensorRow& row) {
  const std::string kind = row_kind(row);
  if (is_excluded_kind(kind)) return false;
  if (is_board_kind(kind)) return true;
  const std::string& name = or_empty(row.name);
  return board_name_re().search(name) && !gpu_like_re().search(name);
}

// VID and GPU core names are refused first, even on a board chip. A rail or battery name then
// outweighs an excluded kind: "+12V" on a GPU row counts as a board voltage, while "GPU Core" on
// the same row does not.
bool is_board_voltage(const SensorRow& row) {
  const std::string& name = or_empty(row.name);
  if (cpu_vid_re().search(name) || gpu_volt_re().search(name)) return false;
  const bool named_rail = cmos_re().search(name) || rail_re().search(name);
  if (!named_rail && is_excluded_compute(row)) return false;
  if (is_board_kind(row_kind(row))) return true;
  if (named_rail) return true;
  const std::string text = row_text(row);
  return board_name_re().search(text) && !discrete_gpu_re().search(text);
}

bool is_cmos_voltage(const SensorRow& row) { return cmos_re().search(or_empty(row.name)); }

bool is_board_temperature(const SensorRow& row) {
  if (is_excluded_compute(row)) return false;
  const std::string& name = or_empty(row.name);
  const bool board_named = board_temp_re().search(name);
  // On a board chip, a CPU word in the name excludes the row unless a board word is there too:
  // "CPU VRM" is accepted and "CPU Package" is not.
  if (is_board_kind(row_kind(row))) return board_named || !cpu_temp_re().search(name);
  if (board_named) return true;
  const std::string text = row_text(row);
  return board_name_re().search(text) && !gpu_brand_re().search(text);
}

// A row of a board kind passes whatever its name is.
bool is_fan_like(const SensorRow& row) {
  return fan_name_re().search(or_empty(row.name)) || is_board_kind(row_kind(row));
}

// Hardware rows are searched first, in their given order; the chips named by sensor rows are tried
// only when none of those fits.
std::optional<std::string> pick_superio_label(std::span<const SensorRow> hardware_rows,
                                              std::span<const SensorRow> sensor_rows) {
  for (const auto& hw : hardware_rows) {
    const std::string name = common::trim(or_empty(hw.name));
    if (!name.empty() && !gpu_like_re().search(name) && is_board_controller(hw)) return name;
  }
  for (const auto& row : sensor_rows) {
    const std::string chip = common::trim(or_empty(row.hardware));
    if (chip.empty() || gpu_like_re().search(chip)) continue;
    // A chip whose name says nothing can still pass by its kind, which the second test looks up.
    if (board_name_re().search(chip) ||
        chip_is_board_controller(chip, first_text(row.hardware_type, row.type))) {
      return chip;
    }
  }
  return std::nullopt;
}

// Only a missing member moves the search on to the next key; a zero is returned as a reading.
std::optional<double> reading_value(const SensorRow& row,
                                    std::initializer_list<ReadingField> keys) {
  for (const auto key : keys) {
    if (const auto& v = row.*key) return v;
  }
  return std::nullopt;
}

std::vector<SensorRow> summarize_system_temperatures(std::span<const SensorRow> rows,
                                                     const SystemTemperatureOptions& opts) {
  std::vector<SensorRow> out;
  std::set<std::pair<std::string, std::string>> taken;
  bool any_cpu = false;
  bool any_gpu = false;
  for (const auto& row : rows) {
    const auto t = reading_value(row, {&SensorRow::value, &SensorRow::temperature_c});
    // Both limits are included: 5.0 and 125.0 stay, 4.9 is dropped. A dropped row does not set the
    // CPU or GPU flag below, so it cannot hold back a fallback reading.
    if (!t || *t < 5.0 || *t > 125.0) continue;
    const std::string hardware = common::trim(text_or(row.hardware, "Sistema"));
    const std::string name = common::trim(text_or(row.name, "Temperatura"));
    const std::string kind = common::to_lower(first_text(row.hardware_type, row.type));
    const std::string blob = common::to_lower(hardware + " " + name + " " + kind);
    if (kind.starts_with("gpu") || contains_any(blob, {"gpu", "geforce", "radeon", "graphics"})) {
      any_gpu = true;
    }
    if (kind == "cpu" || contains_any(blob, {"cpu", "tctl", "tdie", "ccd"})) any_cpu = true;
    // The first row of a hardware and name pair wins, compared without case.
    if (!taken.emplace(common::to_lower(hardware), common::to_lower(name)).second) continue;
    SensorRow copy = row;
    // Both members get the same number, so readers agree whichever they use.
    copy.value = *t;
    copy.temperature_c = *t;
    out.push_back(std::move(copy));
  }
  if (opts.cpu_temp && !any_cpu) {
    SensorRow r;
    r.name = "CPU / SoC (pacote)";
    r.hardware = "CPU";
    r.hardware_type = "Cpu";
    r.value = r.temperature_c = opts.cpu_temp;
    r.fallback = true;
    out.push_back(std::move(r));
  }
  if (opts.gpu_temp && !any_gpu) {
    SensorRow r;
    r.name = "GPU (pacote)";
    r.hardware = opts.gpu_name;
    r.hardware_type = "Gpu";
    r.value = r.temperature_c = opts.gpu_temp;
    r.fallback = true;
    out.push_back(std::move(r));
  }
  // "gpu core" and the hot spot names come before the general "gpu" test, which would otherwise
  // catch them: "GPU Core" ranks 1 and "GPU Fan Temp" ranks 4.
  const auto rank = [](const SensorRow& r) {
    const std::string s = common::to_lower(or_empty(r.hardware) + " " + or_empty(r.name));
    if (contains_any(s, {"cpu", "tctl", "tdie", "ccd"})) return 0;
    if (contains_any(s, {"gpu core"})) return 1;
    if (contains_any(s, {"hot spot", "hotspot"})) return 2;
    if (contains_any(s, {"memory junction", "vram"})) return 3;
    if (contains_any(s, {"gpu", "geforce", "radeon", "graphics"})) return 4;
    return 5;
  };
  std::vector<std::pair<int, std::size_t>> order;
  order.reserve(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) order.emplace_back(rank(out[i]), i);
  // Sorts ranks and indexes, not the rows. Equal ranks go by hardware and then name, and full ties
  // keep their input order.
  std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    const auto& ra = out[a.second];
    const auto& rb = out[b.second];
    const auto ka = std::tie(or_empty(ra.hardware), or_empty(ra.name));
    const auto kb = std::tie(or_empty(rb.hardware), or_empty(rb.name));
    return ka < kb;
  });
  std::vector<SensorRow> sorted;
  sorted.reserve(std::min<std::size_t>(order.size(), 48));
  for (const auto& [r, i] : order) {
    if (sorted.size() == 48) break;
    // Each index occurs once in order, so no row is read after it has been moved from.
    sorted.push_back(std::move(out[i]));
  }
  return sorted;
}

std::vector<SensorRow> notebook_energy_rows(const NotebookEnergyInputs& in) {
  std::vector<SensorRow> out;
  const auto add = [&](std::string name, double v, std::string unit, std::string hardware,
                       bool is_voltage = false) {
    SensorRow r;
    r.name = std::move(name);
    r.value = v;
    if (is_voltage) r.volts = v;
    r.unit = std::move(unit);
    r.hardware = std::move(hardware);
    out.push_back(std::move(r));
  };
  if (in.cpu_power_w && *in.cpu_power_w > 0)
    add("CPU (pacote)", *in.cpu_power_w, "W", "Sensor / RAPL");
  if (in.gpu_power_w && *in.gpu_power_w > 0) add("GPU", *in.gpu_power_w, "W", "GPU");
  // Running on battery is a reading of 0.0 and gets a row; only an unknown supply state gets none.
  if (in.on_ac_power) add("Fonte AC", *in.on_ac_power ? 1.0 : 0.0, "AC", "Windows");
  if (in.battery_percent) add("Bateria", *in.battery_percent, "%", "Windows");
  for (const auto& fan : in.fan_rows) {
    const std::string unit = common::to_upper(common::trim(or_empty(fan.unit)));
    // Fans that report speed are skipped; this list takes duty in percent only.
    if (unit != "%" && unit != "PCT" && unit != "PWM") continue;
    const auto duty = reading_value(fan, {&SensorRow::rpm, &SensorRow::value});
    if (!duty) continue;
    const std::string name = with_pwm_suffix(text_or(fan.name, "Fan PWM"), " PWM");
    add(common::cut_codepoints(name, 40), *duty, "%",
        common::cut_codepoints(text_or(fan.hardware, "EC"), 40));
  }
  for (const auto& rail : in.voltages) {
    if (!is_board_voltage(rail) && !is_cmos_voltage(rail)) continue;
    const auto volts = reading_value(rail, {&SensorRow::volts, &SensorRow::value});
    if (!volts || *volts <= 0) continue;
    add(common::cut_codepoints(text_or(rail.name, "Rail"), 40), *volts, "V",
        common::cut_codepoints(text_or(rail.hardware, "EC"), 40), true);
  }
  // Rows are added with power first and rails last, so the cut falls on the rails before anything
  // else.
  if (out.size() > 24) out.resize(24);
  return out;
}

std::vector<SensorRow> merge_fan_rows(std::span<const SensorRow> fan_rows,
                                      std::span<const SensorRow> control_rows) {
  std::vector<SensorRow> out;
  std::set<std::pair<std::string, std::string>> fans;
  for (const auto& fan : fan_rows) {
    SensorRow copy = fan;
    if (or_empty(copy.unit).empty()) copy.unit = "RPM";
    fans.emplace(or_empty(fan.hardware), or_empty(fan.name));
    out.push_back(std::move(copy));
  }
  for (const auto& ctl : control_rows) {
    const std::string& kind_text = first_text(ctl.hardware_type, ctl.type);
    const bool board_control =
        is_fan_like(ctl) ||
        chip_is_board_controller(or_empty(ctl.hardware),
                                 kind_text.empty() ? "Control" : kind_text) ||
        is_board_kind(row_kind(ctl));
    if (!board_control) continue;
    // Names are compared before the suffix is added. A "CPU Fan" control on the same hardware as a
    // "CPU Fan" speed row is therefore left out, and the speed row stays.
    if (fans.contains({or_empty(ctl.hardware), or_empty(ctl.name)})) continue;
    SensorRow copy = ctl;
    copy.name = with_pwm_suffix(text_or(ctl.name, "Control"), " (PWM)");
    copy.unit = "%";
    out.push_back(std::move(copy));
  }
  return out;
}

}  // namespace orvo::core
