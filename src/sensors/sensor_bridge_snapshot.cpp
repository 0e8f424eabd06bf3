// A snapshot of a stored reading: the plausible CPU values, the GPU values with their gaps filled
// from the reading's rows, the lists, labels and flags, and whether it is available.
#include "common/json.h"
#include "common/text.h"
#include "sensors/board_sensors.h"
#include "sensors/sensor_bridge.h"
#include "sensors/sensor_bridge_detail.h"

namespace orvo::sensors {

using common::contains_any;
using common::Json;
using common::member_or_null;
using common::number_or_numeric_text;

namespace detail {
namespace {

// Readers see rows by their text members; a number in a text member counts as its digits.
std::string lower_member(const Json& row, const char* key) {
  return common::to_lower(common::text_or_number(member_or_null(row, key)).value_or(""));
}

std::vector<SensorRow> rows_of(const Json& payload, const char* key) {
  return sensor_rows_from_json(member_or_null(payload, key));
}

std::optional<bool> flag_member(const Json& payload, const char* key) {
  const Json& v = member_or_null(payload, key);
  if (v.is_null()) return std::nullopt;
  return common::truthy(v);
}

// The first temperature row that reads as the CPU's, for a payload without a package value.
std::optional<double> cpu_temperature_from_rows(const Json& payload) {
  const Json& rows = member_or_null(payload, "all_temperatures");
  if (!rows.is_array()) return std::nullopt;
  for (const auto& row : rows) {
    if (!row.is_object()) continue;
    const std::string name = lower_member(row, "name");
    const std::string hw = lower_member(row, "hardware");
    const bool gpu = contains_any(name, {"gpu"}) || contains_any(hw, {"gpu", "geforce", "radeon"});
    if (gpu) continue;
    const bool cpu_like = contains_any(name, {"cpu", "package", "tctl", "tdie", "soc", "pacote",
                                              "core #", "core("}) ||
                          contains_any(hw, {"cpu", "intel", "amd ryzen", "lenovo"});
    if (!cpu_like) continue;
    if (auto v = sane_temp(member_or_null(row, "value"))) return v;
  }
  return std::nullopt;
}

bool is_gpu_row(const Json& row) {
  const std::string type = lower_member(row, "hardware_type");
  const std::string hw = lower_member(row, "hardware");
  const std::string name = lower_member(row, "name");
  if (contains_any(type, {"gpu"})) return true;
  if (contains_any(hw, {"radeon", "geforce", "nvidia", "amd radeon", "intel(r) uhd",
                        "intel(r) iris", "arc"})) {
    return true;
  }
  if (contains_any(hw, {"amd"}) && contains_any(hw, {"graphics"})) return true;
  return contains_any(name, {"gpu"}) && !contains_any(hw, {"cpu"});
}

struct GpuValues {
  std::optional<double> temperature, clock, memory_clock, power, load;
};

// Fills the GPU values the payload lacks from its temperature rows, then from its GPU sensor
// rows. A load is not taken from the temperature list: a GPU core temperature between 0 and 100
// would read as a load.
void fill_gpu_gaps(const Json& payload, GpuValues& g) {
  if (g.temperature && g.clock && g.power && g.load) return;
  const Json& temps = member_or_null(payload, "all_temperatures");
  if (temps.is_array() && !g.temperature) {
    for (const auto& row : temps) {
      if (!row.is_object()) continue;
      const auto value = number_or_numeric_text(member_or_null(row, "value"));
      if (!value || !is_gpu_row(row)) continue;
      const std::string name = lower_member(row, "name");
      if (contains_any(name, {"temperature", "temp", "hotspot", "junction", "edge", "gpu core"}) &&
          *value >= 5.0 && *value <= 125.0) {
        g.temperature = value;
        break;
      }
    }
  }
  const Json& sensors = member_or_null(payload, "gpu_sensors");
  if (!sensors.is_array()) return;
  for (const auto& row : sensors) {
    if (!row.is_object()) continue;
    const auto value = number_or_numeric_text(member_or_null(row, "value"));
    if (!value) continue;
    const std::string type = lower_member(row, "type");
    const std::string name = lower_member(row, "name");
    if (!g.temperature && contains_any(type, {"temp"}) && *value >= 5.0 && *value <= 125.0) {
      g.temperature = value;
    }
    if (!g.clock && contains_any(type, {"clock"}) && !contains_any(name, {"memory"}))
      g.clock = value;
    if (!g.power && contains_any(type, {"power"}) && *value > 0.0 && *value <= 1000.0)
      g.power = value;
    if (!g.load && contains_any(type, {"load"}) && *value >= 0.0 && *value <= 100.0) g.load = value;
  }
}

bool board_present(const SensorSnapshot& s) {
  if (!s.motherboard_temperatures.empty()) return true;
  for (const auto& r : s.voltages) {
    if (is_board_voltage(r)) return true;
  }
  for (const auto& r : s.hardware) {
    if (is_board_controller(r)) return true;
  }
  return !merge_fan_rows(s.fans, s.controls).empty();
}

bool nonzero(const std::optional<double>& v) { return v && *v != 0.0; }

}  // namespace

StoredReading store_reading(SensorPayload payload) {
  StoredReading r;
  if (!payload.is_object()) payload = Json::object();
  SensorSnapshot& s = r.base;
  s.cpu_package_temperature_c = sane_temp(member_or_null(payload, "cpu_package_temperature_c"));
  s.cpu_max_core_temperature_c = sane_temp(member_or_null(payload, "cpu_max_core_temperature_c"));
  s.cpu_average_clock_mhz =
      number_or_numeric_text(member_or_null(payload, "cpu_average_clock_mhz"));
  s.cpu_max_clock_mhz = number_or_numeric_text(member_or_null(payload, "cpu_max_clock_mhz"));
  s.cpu_package_power_w = sane_power(member_or_null(payload, "cpu_package_power_w"));
  if (!s.cpu_package_temperature_c)
    s.cpu_package_temperature_c = cpu_temperature_from_rows(payload);

  GpuValues g;
  g.temperature = number_or_numeric_text(member_or_null(payload, "gpu_temperature_c"));
  g.clock = number_or_numeric_text(member_or_null(payload, "gpu_clock_mhz"));
  g.memory_clock = number_or_numeric_text(member_or_null(payload, "gpu_memory_clock_mhz"));
  g.power = number_or_numeric_text(member_or_null(payload, "gpu_power_w"));
  g.load = number_or_numeric_text(member_or_null(payload, "gpu_load_percent"));
  fill_gpu_gaps(payload, g);
  s.gpu_temperature_c = g.temperature;
  s.gpu_clock_mhz = g.clock;
  s.gpu_memory_clock_mhz = g.memory_clock;
  s.gpu_power_w = g.power;
  s.gpu_load_percent = g.load;

  s.fans = rows_of(payload, "fans");
  s.voltages = rows_of(payload, "voltages");
  s.all_temperatures = rows_of(payload, "all_temperatures");
  s.motherboard_temperatures = rows_of(payload, "motherboard_temperatures");
  s.controls = rows_of(payload, "controls");
  s.hardware = rows_of(payload, "hardware");
  s.cpu_sensors = rows_of(payload, "cpu_sensors");

  s.source = common::get_nonempty_string(payload, "source").value_or(std::string(kLibreSource));
  s.oem_source = common::get_nonempty_string(payload, "oem_source").value_or("");
  s.oem_manufacturer = common::get_nonempty_string(payload, "oem_manufacturer").value_or("");
  s.pawnio_installed = flag_member(payload, "pawnio_installed");
  s.pawnio_loaded = flag_member(payload, "pawnio_loaded");
  if (const Json& hint = member_or_null(payload, "cpu_temperature_hint"); hint.is_string()) {
    std::string t = common::trim(hint.get_ref<const std::string&>());
    if (!t.empty()) s.cpu_temperature_hint = std::move(t);
  }

  const bool cpu_value = nonzero(s.cpu_package_temperature_c) ||
                         nonzero(s.cpu_max_core_temperature_c) ||
                         nonzero(s.cpu_average_clock_mhz) || nonzero(s.cpu_package_power_w);
  const bool gpu_value = nonzero(g.temperature) || nonzero(g.clock) || nonzero(g.memory_clock) ||
                         nonzero(g.power) || nonzero(g.load);
  r.has_values = cpu_value || gpu_value || board_present(s);
  r.payload_error = common::get_nonempty_string(payload, "error");
  r.payload = std::move(payload);
  return r;
}

SensorSnapshot finish_snapshot(const StoredReading& reading, std::optional<double> age,
                               const std::optional<std::string>& bridge_error) {
  SensorSnapshot s = reading.base;
  s.age = age;
  s.available = reading.has_values && (!age || *age <= SENSOR_STALE_AFTER_S);
  if (!s.available) s.error = bridge_error ? bridge_error : reading.payload_error;
  return s;
}

SensorSnapshot derive_snapshot(const SensorPayload& payload, std::optional<double> age,
                               const std::optional<std::string>& bridge_error) {
  return finish_snapshot(store_reading(payload), age, bridge_error);
}

}  // namespace detail

Json to_json(const SensorSnapshot& s) {
  Json j = Json::object();
  j["cpu_package_temperature_c"] = common::opt(s.cpu_package_temperature_c);
  j["cpu_max_core_temperature_c"] = common::opt(s.cpu_max_core_temperature_c);
  j["cpu_average_clock_mhz"] = common::opt(s.cpu_average_clock_mhz);
  j["cpu_max_clock_mhz"] = common::opt(s.cpu_max_clock_mhz);
  j["cpu_package_power_w"] = common::opt(s.cpu_package_power_w);
  j["gpu_temperature_c"] = common::opt(s.gpu_temperature_c);
  j["gpu_clock_mhz"] = common::opt(s.gpu_clock_mhz);
  j["gpu_memory_clock_mhz"] = common::opt(s.gpu_memory_clock_mhz);
  j["gpu_power_w"] = common::opt(s.gpu_power_w);
  j["gpu_load_percent"] = common::opt(s.gpu_load_percent);
  j["fans"] = rows_json(s.fans);
  j["voltages"] = rows_json(s.voltages);
  j["all_temperatures"] = rows_json(s.all_temperatures);
  j["motherboard_temperatures"] = rows_json(s.motherboard_temperatures);
  j["controls"] = rows_json(s.controls);
  j["hardware"] = rows_json(s.hardware);
  j["cpu_sensors"] = rows_json(s.cpu_sensors);
  j["source"] = s.source;
  j["oem_source"] = s.oem_source;
  j["oem_manufacturer"] = s.oem_manufacturer;
  j["pawnio_installed"] = common::opt(s.pawnio_installed);
  j["pawnio_loaded"] = common::opt(s.pawnio_loaded);
  j["cpu_temperature_hint"] = common::opt(s.cpu_temperature_hint);
  j["available"] = s.available;
  j["error"] = common::opt(s.error);
  j["age"] = common::opt(s.age);
  return j;
}

SensorSnapshot sensor_snapshot_from_json(const Json& j) {
  SensorSnapshot s;
  if (!j.is_object()) return s;
  const auto num = [&j](const char* key) { return number_or_numeric_text(member_or_null(j, key)); };
  const auto rows = [&j](const char* key) { return sensor_rows_from_json(member_or_null(j, key)); };
  s.cpu_package_temperature_c = num("cpu_package_temperature_c");
  s.cpu_max_core_temperature_c = num("cpu_max_core_temperature_c");
  s.cpu_average_clock_mhz = num("cpu_average_clock_mhz");
  s.cpu_max_clock_mhz = num("cpu_max_clock_mhz");
  s.cpu_package_power_w = num("cpu_package_power_w");
  s.gpu_temperature_c = num("gpu_temperature_c");
  s.gpu_clock_mhz = num("gpu_clock_mhz");
  s.gpu_memory_clock_mhz = num("gpu_memory_clock_mhz");
  s.gpu_power_w = num("gpu_power_w");
  s.gpu_load_percent = num("gpu_load_percent");
  s.fans = rows("fans");
  s.voltages = rows("voltages");
  s.all_temperatures = rows("all_temperatures");
  s.motherboard_temperatures = rows("motherboard_temperatures");
  s.controls = rows("controls");
  s.hardware = rows("hardware");
  s.cpu_sensors = rows("cpu_sensors");
  s.source = common::get_string(j, "source").value_or(std::string(kLibreSource));
  s.oem_source = common::get_string(j, "oem_source").value_or("");
  s.oem_manufacturer = common::get_string(j, "oem_manufacturer").value_or("");
  s.pawnio_installed = common::get_bool(j, "pawnio_installed");
  s.pawnio_loaded = common::get_bool(j, "pawnio_loaded");
  s.cpu_temperature_hint = common::get_string(j, "cpu_temperature_hint");
  s.available = common::get_bool(j, "available").value_or(false);
  s.error = common::get_string(j, "error");
  s.age = num("age");
  return s;
}

}  // namespace orvo::sensors
