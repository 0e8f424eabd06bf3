#include "sensors/board_sensors.h"

#include <algorithm>
#include <set>
#include <utility>

#include "common/regex.h"
#include "common/text.h"

namespace orvo::sensors {
namespace {

// The patterns and constants below are made with new and never destroyed: the sensor bridge's
// thread may still use them while the process runs its exit handlers.

using common::contains_any;
using common::Regex;

// A text to try against several patterns, with its ASCII lower-case form made once (kept
// inline for the short texts rows carry).
class Subject {
 public:
  explicit Subject(std::string_view text) : text_(text) {
    char* out = inline_.data();
    if (text.size() > inline_.size()) {
      heap_.resize(text.size());
      out = heap_.data();
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (static_cast<unsigned char>(c) >= 0x80) ascii_ = false;
      out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    lower_ = std::string_view(out, text.size());
  }
  Subject(const Subject&) = delete;
  Subject& operator=(const Subject&) = delete;

  std::string_view text() const { return text_; }
  // Lower case for ASCII letters only; other bytes stay as they are.
  std::string_view lower() const { return lower_; }
  bool ascii() const { return ascii_; }

 private:
  std::string_view text_;
  std::array<char, 96> inline_;
  std::string heap_;
  std::string_view lower_;
  bool ascii_ = true;
};

// A pattern together with the words (lower case) of which every match in ASCII text contains at
// least one. Most rows hold none of them, and one pass that looks for the words costs far less
// than trying a dozen word-boundary alternatives at every position; a text outside ASCII always
// goes to the pattern, whose Unicode case folding the word check does not attempt.
class Pattern {
 public:
  Pattern(std::string_view pattern, std::initializer_list<std::string_view> words,
          bool f_and_digit = false)
      : re_(pattern, Regex::kIgnoreCase), f_and_digit_(f_and_digit) {
    for (const auto w : words) {
      const auto c = static_cast<unsigned char>(w.front());
      by_first_[c].push_back(w);
      starts_[c] = true;
    }
    if (f_and_digit) starts_['f'] = true;
  }

  bool search(const Subject& s) const {
    if (s.ascii() && !may_match(s.lower())) return false;
    return re_.search(s.text());
  }

 private:
  bool may_match(std::string_view lower) const {
    for (std::size_t i = 0; i < lower.size(); ++i) {
      const auto c = static_cast<unsigned char>(lower[i]);
      if (c >= starts_.size() || !starts_[c]) continue;
      for (const auto w : by_first_[c]) {
        if (lower.substr(i, w.size()) == w) return true;
      }
      if (f_and_digit_ && c == 'f' && i + 1 < lower.size() && lower[i + 1] >= '0' &&
          lower[i + 1] <= '9') {
        return true;
      }
    }
    return false;
  }

  Regex re_;
  std::array<std::vector<std::string_view>, 128> by_first_;
  std::array<bool, 128> starts_{};
  bool f_and_digit_;
};

const Pattern& board_name_re() {
  // The embedded controller shows up as a bare "EC" word, also inside names like "EC_Fan1"
  // where \b would not see it, hence the look-around.
  static const Pattern& re = *new Pattern(
      R"((?:\bite\b|\bit8\d{2,}\b|\bnct\d+\b|\bnuvoton\b|\bfintek\b|\bf\d{4,}\b|)"
      R"(\bsuper\s*i/?o\b|\bembedded\s*controller\b|(?<![a-z0-9])ec(?![a-z0-9])|\bacpi\b|)"
      R"(\blpc\b|\bsmbus\b|\bmotherboard\b|\bmainboard\b))",
      {"ite", "it8", "nct", "nuvoton", "fintek", "super", "embedded", "ec", "acpi", "lpc", "smbus",
       "motherboard", "mainboard"},
      true);
  return re;
}
const Pattern& cmos_re() {
  static const Pattern& re =
      *new Pattern(R"(\b(?:cmos|vbat|vbattery|rtc)\b)", {"cmos", "vbat", "rtc"});
  return re;
}
const Pattern& rail_re() {
  static const Pattern& re =
      *new Pattern(R"((?:\+12v|\+5v|\+3\.?3v|3vsb|5vsb|12v|5v|3\.3v|\bvin\d*\b|\bavcc\b|\bvtt\b))",
                   {"12v", "5v", "3v", "vin", "avcc", "vtt"});
  return re;
}
const Pattern& cpu_vid_re() {
  static const Pattern& re =
      *new Pattern(R"(\b(?:vid|svi2|core\s*#|soc\s*\(|vcore)\b)", {"vid", "svi2", "core", "soc"});
  return re;
}
const Pattern& gpu_volt_re() {
  static const Pattern& re = *new Pattern(R"(\b(?:gpu\s*core|graphics)\b)", {"gpu", "graphics"});
  return re;
}
const Pattern& fan_name_re() {
  static const Pattern& re =
      *new Pattern(R"(\bfan\b|\bcool(?:er)?\b|\bpwm\b|\bventil)", {"fan", "cool", "pwm", "ventil"});
  return re;
}
const Pattern& board_temp_re() {
  static const Pattern& re = *new Pattern(
      R"(\b(?:system|ambient|motherboard|mainboard|pch|chipset|vr(?:m)?|dimm|sodimm|auc|)"
      R"(t_?sensor|temp\s*\d+|thermal)\b)",
      {"system", "ambient", "motherboard", "mainboard", "pch", "chipset", "vr", "dimm", "auc",
       "sensor", "temp", "thermal"});
  return re;
}
const Pattern& cpu_temp_re() {
  static const Pattern& re = *new Pattern(R"(\b(?:cpu|tctl|tdie|package|ccd|core)\b)",
                                          {"cpu", "tctl", "tdie", "package", "ccd", "core"});
  return re;
}
const Pattern& gpu_like_re() {
  static const Pattern& re = *new Pattern("geforce|radeon|rtx|gtx|uhd graphics",
                                          {"geforce", "radeon", "rtx", "gtx", "uhd graphics"});
  return re;
}
const Pattern& discrete_gpu_re() {
  static const Pattern& re = *new Pattern("geforce|radeon|rtx", {"geforce", "radeon", "rtx"});
  return re;
}
const Pattern& gpu_brand_re() {
  static const Pattern& re = *new Pattern("geforce|radeon", {"geforce", "radeon"});
  return re;
}

constexpr std::array<std::string_view, 33> NOTEBOOK_HINTS = {
    "laptop",   "notebook",   "portable",  "ultrabook", "convertible", "detachable", "zephyrus",
    "strix",    "tuf gaming", "rog ",      "nitro",     "aspire",      "thinkpad",   "latitude",
    "inspiron", "vostro",     "precision", "elitebook", "probook",     "pavilion",   "legion",
    "ideapad",  "yoga",       "surface",   "macbook",   "g14",         "g15",        "g16",
    "g7",       "g8",         "ga402",     "ga403",     "gx701"};
constexpr std::array<std::string_view, 5> LAPTOP_CHASSIS = {"8", "9", "10", "14", "31"};

const std::string& or_empty(const std::optional<std::string>& s) {
  static const std::string& empty = *new std::string();
  return s ? *s : empty;
}

// The text, or the fallback when it is missing or empty.
std::string text_or(const std::optional<std::string>& s, std::string_view fallback) {
  return s && !s->empty() ? *s : std::string(fallback);
}

// The first of the two texts that is not blank.
const std::string& first_text(const std::optional<std::string>& a,
                              const std::optional<std::string>& b) {
  return !common::trim_view(or_empty(a)).empty() ? *a : or_empty(b);
}

// A chip kind as the tables hold it: no surrounding blanks, lower case, no blanks or underscores.
std::string normalize_kind(std::string_view text) {
  std::string kind;
  kind.reserve(text.size());
  for (const char c : common::trim_view(text)) {
    if (c == ' ' || c == '_') continue;
    kind += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return kind;
}

std::string kind_of(const std::optional<std::string>& type,
                    const std::optional<std::string>& hardware_type) {
  return normalize_kind(first_text(type, hardware_type));
}
std::string row_kind(const SensorRow& r) { return kind_of(r.type, r.hardware_type); }

template <std::size_t N>
bool listed(std::string_view s, const std::array<std::string_view, N>& table) {
  return std::find(table.begin(), table.end(), s) != table.end();
}
bool is_board_kind(std::string_view kind) { return listed(kind, BOARD_HW_TYPES); }
bool is_excluded_kind(std::string_view kind) {
  return kind.starts_with("gpu") || listed(kind, EXCLUDE_HW_TYPES);
}

std::string row_text(const SensorRow& r) {
  const std::string_view parts[] = {or_empty(r.hardware), or_empty(r.name), or_empty(r.type),
                                    or_empty(r.hardware_type)};
  std::string text;
  text.reserve(parts[0].size() + parts[1].size() + parts[2].size() + parts[3].size() + 3);
  text += parts[0];
  for (std::size_t i = 1; i < std::size(parts); ++i) {
    text += ' ';
    text += parts[i];
  }
  return text;
}

// What the classifiers read of one row, worked out once per call.
struct RowView {
  explicit RowView(const SensorRow& r)
      : row(r), kind(row_kind(r)), board_kind(is_board_kind(kind)), name(or_empty(r.name)) {}
  const Subject& text() const {
    if (!text_) {
      text_storage_ = row_text(row);
      text_.emplace(text_storage_);
    }
    return *text_;
  }

  const SensorRow& row;
  const std::string kind;
  const bool board_kind;
  const Subject name;

 private:
  mutable std::string text_storage_;
  mutable std::optional<Subject> text_;
};

bool excluded_compute(const RowView& v) {
  if (is_excluded_kind(v.kind)) return true;
  if (v.kind.find("gpu") == std::string::npos) return false;
  return contains_any(v.text().lower(), {"geforce", "radeon", "rtx ", "gtx "});
}

bool board_controller(const RowView& v) {
  if (is_excluded_kind(v.kind)) return false;
  if (v.board_kind) return true;
  return board_name_re().search(v.name) && !gpu_like_re().search(v.name);
}

// Whether a chip, known only by its name and kind, is the board's controller: the controller
// rule applied to a row that carries nothing but those two.
bool chip_is_board_controller(std::string_view chip, std::string_view kind_text) {
  const std::string kind = normalize_kind(kind_text);
  if (is_excluded_kind(kind)) return false;
  if (is_board_kind(kind)) return true;
  const Subject name(chip);
  return board_name_re().search(name) && !gpu_like_re().search(name);
}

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
  const std::string codes = common::replace_all(std::string(chassis), ";", ",");
  for (const auto& piece : common::split(codes, ',')) {
    if (listed(common::trim_view(piece), LAPTOP_CHASSIS)) return true;
  }
  return false;
}

bool is_excluded_compute(const SensorRow& row) { return excluded_compute(RowView(row)); }

bool is_board_controller(const SensorRow& row) { return board_controller(RowView(row)); }

bool is_board_voltage(const SensorRow& row) {
  const RowView v(row);
  if (cpu_vid_re().search(v.name) || gpu_volt_re().search(v.name)) return false;
  const bool named_rail = cmos_re().search(v.name) || rail_re().search(v.name);
  if (!named_rail && excluded_compute(v)) return false;
  if (v.board_kind || named_rail) return true;
  return board_name_re().search(v.text()) && !discrete_gpu_re().search(v.text());
}

bool is_cmos_voltage(const SensorRow& row) { return cmos_re().search(Subject(or_empty(row.name))); }

bool is_board_temperature(const SensorRow& row) {
  const RowView v(row);
  if (excluded_compute(v)) return false;
  const bool board_named = board_temp_re().search(v.name);
  if (v.board_kind) return board_named || !cpu_temp_re().search(v.name);
  if (board_named) return true;
  return board_name_re().search(v.text()) && !gpu_brand_re().search(v.text());
}

bool is_fan_like(const SensorRow& row) {
  const RowView v(row);
  return fan_name_re().search(v.name) || v.board_kind;
}

std::optional<std::string> pick_superio_label(std::span<const SensorRow> hardware_rows,
                                              std::span<const SensorRow> sensor_rows) {
  for (const auto& hw : hardware_rows) {
    const std::string name = common::trim(or_empty(hw.name));
    if (!name.empty() && !gpu_like_re().search(Subject(name)) && is_board_controller(hw))
      return name;
  }
  for (const auto& row : sensor_rows) {
    const std::string chip = common::trim(or_empty(row.hardware));
    const Subject chip_text(chip);
    if (chip.empty() || gpu_like_re().search(chip_text)) continue;
    if (board_name_re().search(chip_text) ||
        chip_is_board_controller(chip, first_text(row.hardware_type, row.type))) {
      return chip;
    }
  }
  return std::nullopt;
}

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
    if (!t || *t < 5.0 || *t > 125.0) continue;
    const std::string hardware = common::trim(text_or(row.hardware, "Sistema"));
    const std::string name = common::trim(text_or(row.name, "Temperatura"));
    const std::string kind = common::to_lower(first_text(row.hardware_type, row.type));
    const std::string blob = common::to_lower(hardware + " " + name + " " + kind);
    if (kind.starts_with("gpu") || contains_any(blob, {"gpu", "geforce", "radeon", "graphics"})) {
      any_gpu = true;
    }
    if (kind == "cpu" || contains_any(blob, {"cpu", "tctl", "tdie", "ccd"})) any_cpu = true;
    if (!taken.emplace(common::to_lower(hardware), common::to_lower(name)).second) continue;
    SensorRow copy = row;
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
  if (in.on_ac_power) add("Fonte AC", *in.on_ac_power ? 1.0 : 0.0, "AC", "Windows");
  if (in.battery_percent) add("Bateria", *in.battery_percent, "%", "Windows");
  for (const auto& fan : in.fan_rows) {
    const std::string unit = common::to_upper(common::trim(or_empty(fan.unit)));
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
  if (out.size() > 24) out.resize(24);
  return out;
}

std::vector<SensorRow> merge_fan_rows(std::span<const SensorRow> fan_rows,
                                      std::span<const SensorRow> control_rows) {
  std::vector<SensorRow> out;
  out.reserve(fan_rows.size() + control_rows.size());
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
    if (fans.contains({or_empty(ctl.hardware), or_empty(ctl.name)})) continue;
    SensorRow copy = ctl;
    copy.name = with_pwm_suffix(text_or(ctl.name, "Control"), " (PWM)");
    copy.unit = "%";
    out.push_back(std::move(copy));
  }
  return out;
}

}  // namespace orvo::sensors
