/*
 * Turns the raw words of the vendor probe into fan and temperature rows. decode_vendor_readings
 * runs one decoder per section of the JSON; each picks its words, converts them with the small
 * unit functions and hands the rows to a ReadingsBuilder. Words that make no sense become nullopt
 * along the way, and the builder drops them without an error. The decoders share one ProbeReadings
 * and run in a fixed order, because some later ones hold back when earlier ones have already found
 * rows.
 */
#include "sensors/oem_vendor_rules.h"

#include <cmath>

#include "common/json.h"
#include "common/numbers.h"
#include "common/regex.h"
#include "common/text.h"
#include "sensors/sensor_backends.h"

namespace orvo::sensors::oem {
namespace {

// The patterns and constants below are made with new and never destroyed: the sensor bridge's
// thread may still use them while the process runs its exit handlers.

using common::as_number;
using common::get_value;
using common::Json;
using common::Regex;

// The first of the keys that is present (not null), as WMI out-parameters are read; null when
// none is.
const Json& first_present(const Json& obj, std::initializer_list<std::string_view> keys) {
  // A shared null lets callers go on without a pointer check: the number conversions simply find
  // no number in it.
  static const Json& none = *new Json();
  for (const auto k : keys) {
    if (const Json* v = get_value(obj, k)) return *v;
  }
  return none;
}

// Negative or fractional values are turned away before the cast, so it cannot wrap a negative
// number into a huge word.
std::optional<std::uint64_t> word(const Json& v) {
  const auto w = detail::non_negative_whole(v);
  if (!w) return std::nullopt;
  return static_cast<std::uint64_t>(*w);
}

// Gives back a reference into obj or to a shared empty array, so callers can loop at once, but obj
// must outlive the result.
const Json& list_or_empty(const Json& obj, std::string_view key) {
  static const Json& empty = *new Json(Json::array());
  const Json* v = get_value(obj, key);
  if (v && v->is_array()) return *v;
  // Windows PowerShell 5.1 sometimes writes an array as {"value": [...], "Count": n}.
  const Json* wrapped = v ? get_value(*v, "value") : nullptr;
  return wrapped && wrapped->is_array() ? *wrapped : empty;
}

// The entry of a list whose key member equals id.
const Json* entry_for(const Json& list, std::string_view key, std::int64_t id) {
  // The first match wins when an id is repeated. An entry whose key is missing, negative or
  // fractional yields nullopt, which equals no id, so it is passed over.
  for (const auto& item : list) {
    const Json* k = get_value(item, key);
    if (k && detail::non_negative_whole(*k) == id) return &item;
  }
  return nullptr;
}

bool any_temp(const ProbeReadings& r, const auto& pred) {
  for (const auto& t : r.temps) {
    if (pred(t)) return true;
  }
  return false;
}

bool any_fan(const ProbeReadings& r, const auto& pred) {
  for (const auto& f : r.fans) {
    if (pred(f)) return true;
  }
  return false;
}

bool has_source(const SensorRow& row, std::string_view source) {
  return row.source && *row.source == source;
}

// Picks the row builder by kind, since the limits differ: 80 as a percentage is a duty row, while
// 3500 is only valid as a speed.
void add_fan_reading(ReadingsBuilder& b, const std::string& name, std::optional<FanReading> f,
                     RowOrigin origin) {
  if (!f) return;
  if (f->kind == FanReading::Kind::rpm) {
    b.add_fan(fan_row(name, f->value, origin));
  } else {
    b.add_fan(duty_row(name, f->value, origin));
  }
}

void decode_asus(const Json& asus, ProbeReadings& r, ReadingsBuilder& b) {
  static const Regex& cpu_name = *new Regex("CPU|SoC|pacote", Regex::kIgnoreCase);
  const Json& dsts = list_or_empty(asus, "dsts");
  // Gives nullopt both for an id that is not listed and for a status that is no whole number, so
  // callers treat the two alike.
  const auto status = [&](std::uint32_t id) -> std::optional<std::int64_t> {
    const Json* e = entry_for(dsts, "device_id", id);
    if (!e) return std::nullopt;
    const Json* s = get_value(*e, "device_status");
    return s ? detail::non_negative_whole(*s) : std::nullopt;
  };
  const auto fans = [&](std::initializer_list<std::pair<const char*, std::uint32_t>> ids) {
    for (const auto& [name, id] : ids) {
      const auto s = status(id);
      if (!s) continue;
      if (const auto rpm = asus_fan_rpm(*s)) b.add_fan(fan_row(name, *rpm, ASUS_ROWS));
    }
  };
  fans({{"CPU Fan", 0x00110013}, {"GPU Fan", 0x00110014}, {"System Fan", 0x00110031}});
  // The second set of ids is read only when the first gave no row. A stopped fan counts as a row:
  // status 0 decodes to 0 rpm and keeps this fallback from running.
  if (r.fans.empty()) fans({{"CPU Fan", 0x00110022}, {"GPU Fan", 0x00110023}});

  // Order matters: the last two ids are fallbacks for the first two. The rows are searched again
  // on each pass, so a CPU row from the first id makes the loop skip the third.
  const std::pair<std::string_view, std::uint32_t> temps[] = {{CPU_TEMP_NAME, 0x00120094},
                                                              {GPU_TEMP_NAME, 0x00120097},
                                                              {CPU_TEMP_NAME, 0x00120013},
                                                              {GPU_TEMP_NAME, 0x00120014}};
  for (const auto& [label, id] : temps) {
    const bool cpu = label == CPU_TEMP_NAME;
    const bool have = any_temp(r, [&](const SensorRow& t) {
      const std::string n = t.name.value_or("");
      return cpu ? cpu_name.search(n) : common::starts_with_icase(n, "GPU");
    });
    if (have) continue;
    const auto s = status(id);
    if (!s) continue;
    if (const auto c = asus_temperature(*s)) {
      b.add_temp(temp_row(std::string(label), *c, ASUS_ROWS));
    }
  }
  if (!r.fans.empty() ||
      any_temp(r, [](const SensorRow& t) { return has_source(t, ASUS_ROWS.source); })) {
    b.add_label("ASUS");
  }
}

void decode_acer(const Json& acer, ProbeReadings& r, ReadingsBuilder& b) {
  const Json& sysinfo = list_or_empty(acer, "sysinfo");
  const auto sys_word = [&](std::uint32_t code) -> std::optional<std::uint64_t> {
    const Json* e = entry_for(sysinfo, "code", code);
    if (!e) return std::nullopt;
    const Json* out = get_value(*e, "out");
    const auto w = out ? word(first_present(*out, {"gmOutput", "Data"})) : std::nullopt;
    // A zero word counts as no answer, so it never becomes a 0 rpm row.
    if (!w || *w == 0) return std::nullopt;
    return w;
  };
  for (const auto& [name, code] : {std::pair{"CPU Fan", 0x0201u}, std::pair{"GPU Fan", 0x0601u}}) {
    if (const auto w = sys_word(code)) {
      if (const auto rpm = acer_fan_rpm(*w)) b.add_fan(fan_row(name, *rpm, ACER_ROWS));
    }
  }
  const std::pair<std::string_view, std::uint32_t> temps[] = {
      {CPU_TEMP_NAME, 0x0101}, {GPU_TEMP_NAME, 0x0A01}, {"Board Temp", 0x0301}};
  for (const auto& [name, code] : temps) {
    if (const auto w = sys_word(code)) {
      if (const auto c = acer_temperature(*w)) {
        b.add_temp(temp_row(std::string(name), *c, ACER_ROWS));
      }
    }
  }
  // Second source, for fans the first one did not give. If only the CPU fan was found above, the
  // name check below skips index 0 and just the GPU fan is read from index 1.
  if (r.fans.size() < 2) {
    const Json& speeds = list_or_empty(acer, "fan_speed");
    for (const auto& [name, index] : {std::pair{"CPU Fan", 0}, std::pair{"GPU Fan", 1}}) {
      const std::string lower = common::to_lower(name);
      if (any_fan(r, [&](const SensorRow& f) {
            return common::to_lower(f.name.value_or("")) == lower;
          })) {
        continue;
      }
      const Json* e = entry_for(speeds, "index", index);
      const Json* out = e ? get_value(*e, "out") : nullptr;
      // ReturnValue comes last, so it is used only when neither of the other two keys is present.
      const auto w =
          out ? word(first_present(*out, {"gmOutput", "Data", "ReturnValue"})) : std::nullopt;
      if (w) add_fan_reading(b, name, acer_fan_speed(*w), ACER_ROWS);
    }
  }
  if (!r.fans.empty() ||
      any_temp(r, [](const SensorRow& t) { return has_source(t, ACER_ROWS.source); })) {
    b.add_label("Acer");
  }
}

void decode_dell(const Json& dell, ReadingsBuilder& b) {
  bool added = false;
  for (const auto& inst : list_or_empty(dell, "fans")) {
    const auto speed =
        as_number(first_present(inst, {"FanSpeed", "CurrentFanSpeed", "Speed", "RPM"}));
    if (!speed) continue;
    // The add stands left of the || so that it runs for each instance; with added first,
    // short-circuiting would drop every fan after the first accepted one.
    added =
        b.add_fan(fan_row(common::get_nonempty_string(inst, "InstanceName").value_or("Dell Fan"),
                          *speed, DELL_FAN_ROWS)) ||
        added;
  }
  const Json& temps = list_or_empty(dell, "temps");
  for (const auto& inst : temps) {
    const auto v = as_number(first_present(inst, {"Temperature", "CurrentTemperature", "Temp"}));
    if (v)
      b.add_temp(temp_row(common::get_nonempty_string(inst, "InstanceName").value_or("Dell Temp"),
                          *v, DELL_TEMP_ROWS));
  }
  if (added || !temps.empty()) b.add_label("Dell");
}

void decode_hp(const Json& instances, ReadingsBuilder& b) {
  static const Regex& reading = *new Regex("Current(Reading|Speed|Temp)", Regex::kIgnoreCase);
  bool added = false;
  for (const auto& inst : instances) {
    if (!inst.is_object()) continue;
    for (const auto& [key, value] : inst.items()) {
      const auto v = as_number(value);
      // A property needs both a numeric value and a matching key; names and other text in the same
      // instance are passed over.
      if (!v || !reading.search(key)) continue;
      const std::string name = "HP " + key;
      if (common::contains_icase(key, "Temp")) {
        added = b.add_temp(temp_row(name, *v, HP_ROWS)) || added;
      } else {
        // Small values are taken as hundreds: a CurrentSpeed of 35 becomes 3500 rpm. Temperatures
        // above are used as they are.
        added = b.add_fan(fan_row(name, hundreds_to_rpm(*v), HP_ROWS)) || added;
      }
    }
  }
  if (added) b.add_label("HP");
}

void decode_lenovo(const Json& classes, ProbeReadings& r, ReadingsBuilder& b) {
  static const std::pair<std::string_view, std::string_view> temp_methods[] = {
      {"GetIRTemp", CPU_TEMP_NAME},         {"GetCPUTemp", CPU_TEMP_NAME},
      {"GetGPUTemp", GPU_TEMP_NAME},        {"GetCPUTemperature", CPU_TEMP_NAME},
      {"GetGPUTemperature", GPU_TEMP_NAME}, {"GetTriggerTemperatureValue", CPU_TEMP_NAME}};
  // Earlier decoders may have filled the lists already, so the label depends on growth and not on
  // the lists being non-empty.
  const std::size_t before = r.fans.size() + r.temps.size();
  for (const auto& cls : classes) {
    if (!cls.is_object()) continue;
    std::vector<std::string> methods;
    for (const auto& m : list_or_empty(cls, "methods")) {
      if (m.is_string()) methods.push_back(m.get<std::string>());
    }
    const auto listed = [&](std::string_view m) {
      for (const auto& x : methods) {
        if (x == m) return true;
      }
      return false;
    };
    // An empty method list tells nothing about the class, so any recorded call is then accepted;
    // otherwise the method must be listed.
    const auto allowed = [&](std::string_view m) { return methods.empty() || listed(m); };
    const Json* calls = get_value(cls, "calls");
    const auto out = [&](std::string_view m) -> const Json* {
      return allowed(m) && calls ? get_value(*calls, m) : nullptr;
    };
    for (const auto& [method, name] : temp_methods) {
      const Json* o = out(method);
      const auto v =
          o ? as_number(first_present(*o, {"Data", "Temperature", "ReturnValue", "gmOutput"}))
            : std::nullopt;
      if (!v) continue;
      if (const auto c = lenovo_temperature(*v)) {
        b.add_temp(temp_row(std::string(name), *c, LENOVO_ROWS));
      }
    }
    const auto fan_value = [&](const Json* o) {
      // A null pointer passes through as nullopt, which lenovo_fan and add_fan_reading both let
      // fall, so a method without an answer needs no check at the call.
      return o ? as_number(first_present(*o, {"Data", "ReturnValue", "gmOutput"})) : std::nullopt;
    };
    add_fan_reading(b, "CPU Fan", lenovo_fan(fan_value(out("GetFan1Speed"))), LENOVO_ROWS);
    add_fan_reading(b, "GPU Fan", lenovo_fan(fan_value(out("GetFan2Speed"))), LENOVO_ROWS);
    // Used only while there are no fan rows at all, from this class, an earlier one or another
    // maker. Once one class has given a fan, later classes skip this step.
    if ((methods.empty() || listed("GetFanSpeed")) && r.fans.empty()) {
      const Json& speeds = list_or_empty(cls, "fan_speed");
      for (const auto& [name, index] : {std::pair{"CPU Fan", 0}, std::pair{"GPU Fan", 1}}) {
        const Json* e = entry_for(speeds, "index", index);
        add_fan_reading(b, name, lenovo_fan(fan_value(e ? get_value(*e, "out") : nullptr)),
                        LENOVO_ROWS);
      }
    }
  }
  if (r.fans.size() + r.temps.size() > before) b.add_label("Lenovo");
}

void decode_other_makers(const Json& classes, ReadingsBuilder& b) {
  static const Regex& fan_prop = *new Regex("Fan|Speed|RPM", Regex::kIgnoreCase);
  static const Regex& temp_prop = *new Regex("Temp|Thermal", Regex::kIgnoreCase);
  for (const auto& entry : classes) {
    const std::string cls = common::get_nonempty_string(entry, "class").value_or("");
    const Json* props = get_value(entry, "props");
    if (cls.empty() || !props || !props->is_object()) continue;
    const std::string hardware = cls + " WMI";
    const RowOrigin origin{hardware, OEM_SOURCE};
    for (const auto& [key, value] : props->items()) {
      const auto v = as_number(value);
      if (!v) continue;
      const std::string name = cls + " " + key;
      // Fan values of 1 to 200 are scaled to rpm, so 35 gives 3500 and 2400 stays. Temperatures
      // are taken as Celsius without conversion, and temp_row drops those outside its range.
      if (fan_prop.search(key)) b.add_fan(fan_row(name, hundreds_to_rpm(*v), origin));
      if (temp_prop.search(key)) b.add_temp(temp_row(name, *v, origin));
    }
  }
}

void decode_generic_fans(const Json& fans, ProbeReadings& r, ReadingsBuilder& b) {
  static const Regex& vendor = *new Regex("Acer|ASUS|Dell|HP|Lenovo", Regex::kIgnoreCase);
  // One row whose source names a listed maker is enough to skip the generic fans, which would
  // otherwise list the same fans again. A row without a source matches nothing.
  if (any_fan(r, [](const SensorRow& f) { return vendor.search(f.source.value_or("")); })) {
    return;
  }
  for (const auto& inst : fans) {
    const auto speed = as_number(first_present(inst, {"DesiredSpeed", "VariableSpeed"}));
    // Zero gives no row here, unlike an ASUS status of 0. A present DesiredSpeed of 0 also ends
    // the matter, since first_present never goes on to VariableSpeed.
    if (!speed || *speed <= 0) continue;
    b.add_fan(fan_row(common::get_nonempty_string(inst, "Name").value_or("System Fan"),
                      hundreds_to_rpm(*speed), WIN32_FAN_ROWS));
  }
  if (any_fan(r, [](const SensorRow& f) { return has_source(f, WIN32_FAN_ROWS.source); })) {
    b.add_label("Win32");
  }
}

void decode_acpi_zones(const Json& zones, ReadingsBuilder& b) {
  int taken = 0;
  for (const auto& z : zones) {
    const auto raw = common::get_number(z, "CurrentTemperature");
    const auto c = raw ? thermal_zone_celsius(*raw) : std::nullopt;
    if (!c) continue;
    // The number counts accepted zones, not positions in the list. With raw values 2732 and 3232,
    // the first is 0.05 °C and is refused, so the second becomes #0.
    if (b.add_temp(temp_row("Zona termica ACPI #" + std::to_string(taken), *c, ACPI_ZONE_ROWS))) {
      ++taken;
    }
  }
  if (taken > 0) b.add_label("ACPI");
}

void decode_counter_zones(const Json& zones, ProbeReadings& r, ReadingsBuilder& b) {
  // A last resort: one temperature row from any earlier decoder, ACPI zones included, turns it
  // off. It therefore has to run after all of them.
  if (!r.temps.empty()) return;
  int taken = 0;
  for (const auto& z : zones) {
    auto raw = common::get_number(z, "HighPrecisionTemperature");
    if (!raw || *raw <= 0) raw = common::get_number(z, "Temperature");
    if (!raw || *raw <= 0) continue;
    const auto c = thermal_zone_celsius(*raw);
    if (!c) continue;
    const std::string name =
        common::get_nonempty_string(z, "Name").value_or("Zona termica #" + std::to_string(taken));
    if (b.add_temp(temp_row(name, *c, COUNTER_ZONE_ROWS))) ++taken;
  }
  if (taken > 0) b.add_label("ACPI");
}

}  // namespace

std::optional<SensorRow> fan_row(std::string name, double rpm, RowOrigin origin) {
  // NaN fails each of the range comparisons and would slip through, hence the isfinite test. Zero
  // is allowed, as a fan may stand still.
  if (!std::isfinite(rpm) || rpm < 0 || rpm > 12000) return std::nullopt;
  SensorRow row;
  row.name = std::move(name);
  row.rpm = static_cast<double>(common::round_half_even_int(rpm));
  row.value = row.rpm;
  row.hardware = std::string(origin.hardware);
  row.hardware_type = "EmbeddedController";
  row.source = std::string(origin.source);
  return row;
}

// Reuses fan_row, whose range contains 0 to 100, so the optional is never empty here. The
// percentage lands in the same fields as a speed, 37.6 as 38, and only the unit tells them apart.
std::optional<SensorRow> duty_row(std::string name, double percent, RowOrigin origin) {
  if (!std::isfinite(percent) || percent < 0 || percent > 100) return std::nullopt;
  auto row = fan_row(std::move(name), percent, origin);
  row->unit = "%";
  return row;
}

std::optional<SensorRow> temp_row(std::string name, double celsius, RowOrigin origin) {
  // The range is checked before rounding, both ends included: 17.96 is refused although it would
  // round to 18.0.
  if (!std::isfinite(celsius) || celsius < 18 || celsius > 125) return std::nullopt;
  SensorRow row;
  row.name = std::move(name);
  row.value = common::round_half_even(celsius, 1);
  row.hardware = std::string(origin.hardware);
  row.hardware_type = "Motherboard";
  row.source = std::string(origin.source);
  return row;
}

double tenths_kelvin_to_celsius(double raw) { return raw / 10.0 - 273.15; }

// Values above 0 and up to 200 are taken as hundreds of rpm, so 35 becomes 3500 while 201 stays
// 201. From 121 to 200 the result exceeds 12000 and fan_row refuses it. Zero and negative values
// pass unchanged.
double hundreds_to_rpm(double value) { return value > 0 && value <= 200 ? value * 100 : value; }

std::optional<double> asus_fan_rpm(std::int64_t device_status) {
  // Only the low 16 bits hold the speed, in hundreds: 0x00010023 leaves 0x23, which is 35 and
  // gives 3500 rpm. The limit of 120 matches the 12000 rpm that fan_row allows.
  const auto units = device_status & 0xFFFF;
  if (units > 120) return std::nullopt;
  return static_cast<double>(units * 100);
}

std::optional<double> asus_temperature(std::int64_t device_status) {
  const auto lo = static_cast<double>(device_status & 0xFFFF);
  const auto plausible = [](double c) { return c >= 18 && c <= 115; };
  if (plausible(lo)) return lo;
  // Values too large for Celsius are tried as tenths of a kelvin: 3232 gives 50.05. The two ranges
  // do not overlap, so a status such as 48 has one reading only, and 150 has none.
  if (lo > 200 && lo < 4000) {
    const double c = tenths_kelvin_to_celsius(lo);
    if (plausible(c)) return c;
  }
  return std::nullopt;
}

std::optional<double> acer_fan_rpm(std::uint64_t word) {
  auto rpm = (word >> 8) & 0xFFFF;
  // The speed normally sits above the lowest byte: 0x0E1000 gives 0x0E10, or 3600. If that part is
  // below 200, the low 16 bits are tried, so a bare 0x0E10 gives 3600 too.
  if (rpm < 200) rpm = word & 0xFFFF;
  if (rpm > 200 && rpm <= 12000) return static_cast<double>(rpm);
  return std::nullopt;
}

std::optional<double> acer_temperature(std::uint64_t word) {
  const auto plausible = [](std::uint64_t c) { return c >= 18 && c <= 115; };
  // Looks above the lowest byte first: 0x3000 gives 48. A bare 0x30 leaves 0 there, which is
  // implausible, so the low byte supplies the 48.
  if (const auto mid = (word >> 8) & 0xFFFF; plausible(mid)) return static_cast<double>(mid);
  if (const auto low = word & 0xFF; plausible(low)) return static_cast<double>(low);
  return std::nullopt;
}

std::optional<FanReading> acer_fan_speed(std::uint64_t word) {
  auto pct = (word >> 8) & 0xFF;
  if (pct > 100) {
    // Some firmware puts a speed where the percentage should be.
    const auto rpm = (word >> 8) & 0xFFFF;
    // With 0x0ED800 the byte 0xD8 is 216, too much for a percentage, but the 16 bits 0x0ED8 are
    // 3800 and pass as a speed.
    if (rpm > 200 && rpm <= 12000) {
      return FanReading{FanReading::Kind::rpm, static_cast<double>(rpm)};
    }
    // Reached when the 16 bits are no speed either. For 0x9632 they hold 150, so the low byte 0x32
    // decides and gives 50 percent; a low byte above 100 gives nothing.
    pct = (word >> 8) & 0xFFFF;
    if (pct > 100) pct = word & 0xFF;
  }
  if (pct <= 100) return FanReading{FanReading::Kind::percent, static_cast<double>(pct)};
  return std::nullopt;
}

std::optional<double> lenovo_temperature(double value) {
  double v = value;
  if (v > 200 && v < 4000) v = tenths_kelvin_to_celsius(v);
  // What is still too high is treated as packed bytes, the low one first: 0x1030 gives 48 from
  // 0x30, and 0x3000 gives 48 from the next byte because the low one is 0. The upper bound also
  // keeps the cast to 32 bits in range.
  if (v > 115 && v <= 65535) {
    const auto whole = static_cast<std::uint32_t>(v);
    const auto low = whole & 0xFF, next = (whole >> 8) & 0xFF;
    if (low >= 1 && low <= 115) {
      v = low;
    } else if (next >= 1 && next <= 115) {
      v = next;
    }
  }
  if (v > 0 && v <= 115) return v;
  return std::nullopt;
}

// Zero means no reading, not a stopped fan. Up to 100 the value is a percentage; above that it is
// a speed, so 120 becomes 12000 rpm, 150 becomes 15000 and is refused, and 3500 is kept.
std::optional<FanReading> lenovo_fan(std::optional<double> value) {
  if (!value || *value <= 0) return std::nullopt;
  if (*value <= 100) return FanReading{FanReading::Kind::percent, *value};
  const double rpm = hundreds_to_rpm(*value);
  if (rpm > 200 && rpm <= 12000) return FanReading{FanReading::Kind::rpm, rpm};
  return std::nullopt;
}

std::optional<double> thermal_zone_celsius(double tenths_kelvin) {
  // 3232 gives 50.05 and is kept; 2732 gives 0.05 and is refused. The upper bound of 120 is itself
  // excluded.
  const double c = tenths_kelvin_to_celsius(tenths_kelvin);
  if (c >= 18 && c < 120) return c;
  return std::nullopt;
}

// The result tells callers whether a row was really stored; they base labels and zone numbers on
// it.
bool ReadingsBuilder::add_fan(std::optional<SensorRow> row) {
  if (!row) return false;
  r_.fans.push_back(std::move(*row));
  return true;
}

bool ReadingsBuilder::add_temp(std::optional<SensorRow> row) {
  if (!row) return false;
  r_.temps.push_back(std::move(*row));
  return true;
}

void ReadingsBuilder::add_label(std::string_view label) {
  // Keeps each label once and in the order first added.
  for (const auto& s : r_.sources) {
    if (s == label) return;
  }
  r_.sources.emplace_back(label);
}

ProbeReadings decode_vendor_readings(const Json& raw) {
  ProbeReadings r;
  // A failed run arrives here as an empty object and ends in the same default readings as input
  // that is no object.
  if (!raw.is_object()) return r;
  r.manufacturer = common::get_string(raw, "manufacturer");
  r.model = common::get_string(raw, "model");
  r.system_sku = common::get_string(raw, "system_sku");

  // The builder writes into r itself, so decoders that are given both see each row as soon as it
  // is added.
  ReadingsBuilder b(r);
  if (const Json* asus = common::get_object(raw, "asus")) decode_asus(*asus, r, b);
  if (const Json* acer = common::get_object(raw, "acer")) decode_acer(*acer, r, b);
  if (const Json* dell = common::get_object(raw, "dell")) decode_dell(*dell, b);
  decode_hp(list_or_empty(raw, "hp"), b);
  decode_lenovo(list_or_empty(raw, "lenovo"), r, b);
  decode_other_makers(list_or_empty(raw, "oem"), b);
  // From here on the order is binding: generic fans look for makers' fans, and the counter zones
  // look for any temperature, so both must follow the decoders that supply them.
  decode_generic_fans(list_or_empty(raw, "win32_fan"), r, b);
  decode_acpi_zones(list_or_empty(raw, "acpi_zones"), b);
  decode_counter_zones(list_or_empty(raw, "counter_zones"), r, b);
  return r;
}

}  // namespace orvo::sensors::oem
