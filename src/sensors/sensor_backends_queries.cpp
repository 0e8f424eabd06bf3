// The two PowerShell queries of the sensor back-ends. The scripts (in scripts/) only collect what
// WMI holds; which sensors count as CPU, GPU or board readings, the caps on the lists and the
// decoding of the embedded-controller words are done here, where recorded outputs can test them.
#include <algorithm>
#include <cmath>
#include <limits>

#include "common/json.h"
#include "common/regex.h"
#include "common/text.h"
#include "sensors/sensor_backends.h"
#include "sensors/sensor_backends_scripts.h"

namespace orvo::sensors {
namespace {

// The patterns and constants below are made with new and never destroyed: the sensor bridge's
// thread may still use them while the process runs its exit handlers.

using common::Json;
using common::Regex;

// Table order is also output order: asus_fans_from_output walks this table on the outside and the
// decoded list on the inside, so rows come out as CPU, GPU, System whatever order the query
// printed.
struct AsusFan {
  std::string_view name;
  std::uint32_t device_id;
};
constexpr AsusFan ASUS_FANS[] = {
    {"CPU Fan", 0x00110013}, {"GPU Fan", 0x00110014}, {"System Fan", 0x00110031}};

// The first output line that is a JSON object and passes accept.
template <typename Accept>
std::optional<Json> first_object_line(std::string_view output, Accept accept) {
  // Warnings and other text around the answer are passed over, and so is a line that starts like
  // an object but doesn't parse. "[]" followed by "{broken" therefore gives nullopt instead of an
  // error.
  for (const auto& line : common::split_lines(output)) {
    const auto t = common::trim_view(line);
    if (t.empty() || t.front() != '{') continue;
    auto j = common::parse_json_object(t);
    if (j && accept(*j)) return j;
  }
  return std::nullopt;
}

// One decoded WMI sensor. Absent text becomes an empty string, while an absent or non-numeric
// reading stays nullopt, so it can be told apart from a real 0.
struct Sensor {
  std::string type, name, parent;
  std::optional<double> value;
};

// PowerShell's -eq and -match ignore letter case; the filters keep that.
bool type_is(const Sensor& s, std::string_view type) {
  return common::ascii_lower(s.type) == common::ascii_lower(type);
}

// A missing value fails here just as zero and negatives do, so callers that test this may use the
// value without a further check.
bool above_zero(const Sensor& s) { return s.value && *s.value > 0; }

std::optional<double> max_of(const std::vector<double>& v) {
  // Dereferencing max_element of an empty range is undefined, so no readings means no answer,
  // which ends up as null in the payload.
  if (v.empty()) return std::nullopt;
  return *std::max_element(v.begin(), v.end());
}

std::optional<double> mean_of(const std::vector<double>& v) {
  // Without this an empty list would divide 0 by 0 and report NaN.
  if (v.empty()) return std::nullopt;
  double sum = 0;
  for (const double x : v) sum += x;
  return sum / static_cast<double>(v.size());
}

Json value_or_null(const Sensor& s) { return s.value ? Json(*s.value) : Json(nullptr); }

}  // namespace

std::string_view detail::libre_wmi_script() { return detail::kLibreWmiScript; }
std::string_view detail::asus_fans_script() { return detail::kAsusFansScript; }

// Sorts the sensors into per-quantity lists in one pass and then reduces the number lists to a
// maximum or mean. An empty object means no answer at all; as soon as one sensor object exists the
// answer is available, with null for each quantity nothing matched.
SensorPayload detail::libre_answer(std::string_view name_space, const Json& sensors) {
  static const Regex& cpu_temp_name = *new Regex("CPU|Tctl|Tdie|Package|Core", Regex::kIgnoreCase);
  // The exclusions are needed because the positive pattern is broad: "GPU Core" matches on Core
  // and would otherwise count as a CPU temperature.
  static const Regex& cpu_temp_not = *new Regex("GPU|HDD|SSD|Ambient|NVMe", Regex::kIgnoreCase);
  static const Regex& cpu_clock_name = *new Regex("CPU|Core|Effective", Regex::kIgnoreCase);
  static const Regex& cpu_clock_not = *new Regex("Bus|Memory|GPU", Regex::kIgnoreCase);
  static const Regex& cpu_power_name = *new Regex("CPU|Package|PPT", Regex::kIgnoreCase);
  static const Regex& gpu = *new Regex("GPU", Regex::kIgnoreCase);
  static const Regex& board_not =
      *new Regex("CPU|Tctl|Tdie|Package|Core|GPU|HDD|SSD|NVMe", Regex::kIgnoreCase);
  // The parent patterns differ on purpose of use: temperatures also accept UHD, Iris and Arc
  // parents, while clocks, power and load do not. Widening one leaves the others unchanged.
  static const Regex& gpu_temp_parent =
      *new Regex("GPU|Radeon|GeForce|NVIDIA|AMD Radeon|UHD|Iris|Arc", Regex::kIgnoreCase);
  static const Regex& gpu_parent =
      *new Regex("GPU|Radeon|GeForce|NVIDIA|AMD Radeon", Regex::kIgnoreCase);
  static const Regex& gpu_memory_parent =
      *new Regex("GPU|Radeon|GeForce|NVIDIA", Regex::kIgnoreCase);
  static const Regex& memory = *new Regex("Memory", Regex::kIgnoreCase);
  static const Regex& memory_or_vram = *new Regex("Memory|VRAM", Regex::kIgnoreCase);

  if (!sensors.is_array()) return SensorPayload::object();
  std::vector<Sensor> all;
  for (const auto& item : sensors) {
    // Entries that aren't objects are dropped before anything is counted, so they don't appear in
    // sensor_count either.
    if (!item.is_object()) continue;
    Sensor s;
    s.type = common::get_string(item, "SensorType").value_or("");
    s.name = common::get_string(item, "Name").value_or("");
    s.parent = common::get_string(item, "Parent").value_or("");
    s.value = common::number_or_numeric_text(common::member_or_null(item, "Value"));
    all.push_back(std::move(s));
  }
  if (all.empty()) return SensorPayload::object();

  std::vector<double> cpu_temps, cpu_clocks, cpu_powers, gpu_temps, gpu_clocks, gpu_mem_clocks,
      gpu_powers, gpu_loads;
  Json fans = Json::array(), voltages = Json::array(), all_temps = Json::array(),
       board_temps = Json::array(), controls = Json::array(), hardware = Json::array();
  // A vector instead of a map keeps the parents in the order in which they were first seen.
  std::vector<std::pair<std::string, std::int64_t>> parents;

  // One sensor can feed several lists. "GPU Hot Spot" at 70 under "/gpu-amd/0" goes into gpu_temps
  // and all_temps, but the name patterns keep it out of cpu_temps and board_temps.
  for (const auto& s : all) {
    const bool pos = above_zero(s);
    // The 0 is only a placeholder for a missing value. Branches that use v first test pos or
    // s.value, so the placeholder never reaches the payload.
    const double v = s.value.value_or(0);
    const bool gpu_named = gpu.search(s.name);
    if (type_is(s, "Temperature")) {
      if (pos && cpu_temp_name.search(s.name) && !cpu_temp_not.search(s.name)) {
        cpu_temps.push_back(v);
      }
      // The upper limit of 125 further down doesn't apply to this list, and its cap is separate:
      // once 16 entries are in, later ones are dropped while other lists keep filling.
      if (pos && !board_not.search(s.name) && board_temps.size() < 16) {
        board_temps.push_back(Json{{"name", s.name}, {"value", v}, {"hardware", s.parent}});
      }
      if (pos && v < 125) {
        // The cap covers only the list. A GPU temperature that comes after the 64th entry still
        // counts towards the GPU maximum.
        if (all_temps.size() < 64) {
          all_temps.push_back(Json{{"name", s.name}, {"value", v}, {"hardware", s.parent}});
        }
        if (gpu_temp_parent.search(s.parent) || gpu_named) gpu_temps.push_back(v);
      }
    } else if (type_is(s, "Clock") && pos) {
      if (cpu_clock_name.search(s.name) && !cpu_clock_not.search(s.name)) cpu_clocks.push_back(v);
      // A GPU sensor is recognised by its parent or its own name, and Memory in the name decides
      // between the two GPU clock lists, so one reading can't enter both.
      if ((gpu_parent.search(s.parent) || gpu_named) && !memory.search(s.name)) {
        gpu_clocks.push_back(v);
      }
      if ((gpu_memory_parent.search(s.parent) || gpu_named) && memory.search(s.name)) {
        gpu_mem_clocks.push_back(v);
      }
    } else if (type_is(s, "Power") && pos) {
      if (cpu_power_name.search(s.name) && !gpu.search(s.name)) cpu_powers.push_back(v);
      if (gpu_parent.search(s.parent) || gpu_named) gpu_powers.push_back(v);
    } else if (type_is(s, "Load")) {
      // Zero is a valid load, so pos can't be used here. s.value has to be tested explicitly, or a
      // sensor without a reading would count as 0 percent.
      if (s.value && v >= 0 && v <= 100 && (gpu_parent.search(s.parent) || gpu_named) &&
          !memory_or_vram.search(s.name)) {
        gpu_loads.push_back(v);
      }
    } else if (type_is(s, "Fan") && pos) {
      fans.push_back(Json{{"name", s.name}, {"rpm", v}, {"hardware", s.parent}});
    } else if (type_is(s, "Voltage") && pos) {
      // The same number is stored as volts and as value.
      if (voltages.size() < 24) {
        voltages.push_back(
            Json{{"name", s.name}, {"volts", v}, {"value", v}, {"hardware", s.parent}});
      }
    } else if (type_is(s, "Control")) {
      // Controls are kept at zero and even without a reading, which is then written as null.
      if (controls.size() < 16) {
        controls.push_back(
            Json{{"name", s.name}, {"value", value_or_null(s)}, {"hardware", s.parent}});
      }
    }
    // Runs for every sensor, including types no branch handles and entries a cap dropped. With 30
    // voltages, 20 controls and 70 temperatures under one parent the count is 120, though the
    // lists hold far fewer.
    auto it = std::find_if(parents.begin(), parents.end(),
                           [&](const auto& p) { return p.first == s.parent; });
    if (it == parents.end()) {
      parents.emplace_back(s.parent, 1);
    } else {
      ++it->second;
    }
  }
  for (const auto& [parent, count] : parents) {
    hardware.push_back(Json{{"name", parent}, {"type", "Controller"}, {"sensor_count", count}});
  }

  SensorPayload a = SensorPayload::object();
  a["available"] = true;
  a["source_namespace"] = std::string(name_space);
  // Both CPU temperature keys carry the same maximum. The keys are set even when there is no
  // reading, so consumers find null and not a missing key.
  a["cpu_package_temperature_c"] = common::opt(max_of(cpu_temps));
  a["cpu_max_core_temperature_c"] = common::opt(max_of(cpu_temps));
  a["cpu_average_clock_mhz"] = common::opt(mean_of(cpu_clocks));
  a["cpu_max_clock_mhz"] = common::opt(max_of(cpu_clocks));
  a["cpu_package_power_w"] = common::opt(max_of(cpu_powers));
  a["gpu_temperature_c"] = common::opt(max_of(gpu_temps));
  a["gpu_clock_mhz"] = common::opt(max_of(gpu_clocks));
  a["gpu_memory_clock_mhz"] = common::opt(max_of(gpu_mem_clocks));
  a["gpu_power_w"] = common::opt(max_of(gpu_powers));
  a["gpu_load_percent"] = common::opt(max_of(gpu_loads));
  a["fans"] = std::move(fans);
  a["voltages"] = std::move(voltages);
  a["all_temperatures"] = std::move(all_temps);
  a["motherboard_temperatures"] = std::move(board_temps);
  a["controls"] = std::move(controls);
  a["hardware"] = std::move(hardware);
  return a;
}

SensorPayload detail::libre_answer_from_output(std::string_view output) {
  // Any object is accepted, so the first one decides: if it lacks namespace or sensors the answer
  // is empty, and later lines aren't tried.
  const auto obj = first_object_line(output, [](const Json&) { return true; });
  if (!obj) return SensorPayload::object();
  const auto ns = common::get_string(*obj, "namespace");
  const Json* sensors = common::get_array(*obj, "sensors");
  if (!ns || !sensors) return SensorPayload::object();
  return libre_answer(*ns, *sensors);
}

std::optional<std::int64_t> detail::non_negative_whole(const Json& value) {
  const auto v = common::number_or_numeric_text(value);
  // The last test rejects 2^63, the first double beyond the int64 range, because casting it would
  // be undefined. The finite test covers NaN and infinity. So 38.0 gives 38, while 38.5 and -1
  // give nullopt.
  if (!v || !std::isfinite(*v) || *v < 0 || *v != std::floor(*v) || *v >= 9223372036854775808.0) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(*v);
}

std::optional<SensorRow> detail::asus_fan_row(std::string_view name, std::uint32_t device_id,
                                              std::int64_t device_status) {
  // The low 16 bits count hundreds of rpm. Status 196646 is 0x00030026, whose low part is 0x26, or
  // 38, giving 3800 rpm. 120 is the largest count accepted; 0 still gives a row, at 0 rpm.
  const std::int64_t units = device_status & 0xFFFF;
  if (units > 120) return std::nullopt;
  SensorRow row;
  row.name = std::string(name);
  row.rpm = static_cast<double>(units * 100);
  row.value = row.rpm;
  // The whole word is kept, including the upper bits that the speed ignores.
  row.raw = device_status;
  row.device_id = fmt_device_id(device_id);
  row.hardware = "ASUS Embedded Controller (WMI)";
  row.hardware_type = "EmbeddedController";
  row.source = "ASUS System Control Interface";
  return row;
}

std::string detail::fmt_device_id(std::uint32_t device_id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s = "0x";
  // Starting at shift 28 writes eight digits with leading zeros, so 0xABCDEF becomes 0x00ABCDEF.
  for (int shift = 28; shift >= 0; shift -= 4) s += kHex[(device_id >> shift) & 0xF];
  return s;
}

std::vector<SensorRow> detail::asus_fans_from_output(std::string_view output) {
  // Unlike the sensor query, an object without a dsts array is passed over and the search goes on.
  // This check is also what makes the dereference of get_array below valid.
  const auto obj =
      first_object_line(output, [](const Json& j) { return common::get_array(j, "dsts"); });
  if (!obj) return {};
  const Json& list = *common::get_array(*obj, "dsts");
  std::vector<SensorRow> rows;
  for (const auto& fan : ASUS_FANS) {
    for (const auto& item : list) {
      if (!item.is_object()) continue;
      const auto id = non_negative_whole(common::member_or_null(item, "device_id"));
      // Comparison is done in 64 bits, so an id too large for a device_id can't wrap round to a
      // match.
      if (!id || *id != fan.device_id) continue;
      const auto status = non_negative_whole(common::member_or_null(item, "device_status"));
      // The first entry with the fan's id settles it. An unusable status ends the search for that
      // fan, and a later duplicate isn't consulted.
      if (!status) break;
      if (auto row = asus_fan_row(fan.name, fan.device_id, *status)) rows.push_back(*row);
      break;
    }
  }
  return rows;
}

}  // namespace orvo::sensors
