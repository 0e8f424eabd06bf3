/*
 * Converts sensor rows to JSON and back. Writing leaves out absent members, while reading turns
 * missing or mistyped ones into absent members, so a row survives the round trip. The key names
 * are spelled out once in each direction, so a new member has to be added to both to.
 */
#include "sensors/sensor_types.h"

#include "common/json.h"

namespace orvo::sensors {
namespace {

using common::Json;

// Helpers and older captures may write a number as text.
std::optional<double> number_member(const Json& j, const char* key) {
  // A missing key is looked up as null, so it ends as an absent reading just as an explicit null
  // does.
  return common::number_or_numeric_text(common::member_or_null(j, key));
}

std::optional<std::int64_t> int_member(const Json& j, const char* key) {
  return common::whole_number(common::member_or_null(j, key));
}

// Skips the key instead of writing null, so readers can test for presence.
template <typename T>
void put(Json& j, const char* key, const std::optional<T>& v) {
  if (v) j[key] = *v;
}

}  // namespace

// The order of these calls is the key order of the output, which the tests compare as text.
Json to_json(const SensorRow& r) {
  Json j = Json::object();
  put(j, "name", r.name);
  put(j, "value", r.value);
  put(j, "rpm", r.rpm);
  put(j, "volts", r.volts);
  put(j, "hardware", r.hardware);
  put(j, "hardware_type", r.hardware_type);
  put(j, "type", r.type);
  put(j, "source", r.source);
  put(j, "_unit", r.unit);
  put(j, "raw", r.raw);
  put(j, "device_id", r.device_id);
  put(j, "sensor_count", r.sensor_count);
  put(j, "temperature_c", r.temperature_c);
  put(j, "_fallback", r.fallback);
  return j;
}

std::optional<SensorRow> sensor_row_from_json(const Json& j) {
  // Only a non-object is refused; an empty object still gives a row, with no member set.
  if (!j.is_object()) return std::nullopt;
  SensorRow r;
  r.name = common::get_string(j, "name");
  r.value = number_member(j, "value");
  r.rpm = number_member(j, "rpm");
  r.volts = number_member(j, "volts");
  r.hardware = common::get_string(j, "hardware");
  r.hardware_type = common::get_string(j, "hardware_type");
  r.type = common::get_string(j, "type");
  r.source = common::get_string(j, "source");
  r.unit = common::get_string(j, "_unit");
  r.raw = int_member(j, "raw");
  r.device_id = common::get_string(j, "device_id");
  r.sensor_count = int_member(j, "sensor_count");
  r.temperature_c = number_member(j, "temperature_c");
  r.fallback = common::get_bool(j, "_fallback");
  return r;
}

Json rows_json(const std::vector<SensorRow>& rows, std::size_t limit) {
  Json list = Json::array();
  // Stops at the shorter of the list and the limit; a limit of 0 gives an empty list, not null.
  for (std::size_t i = 0; i < rows.size() && i < limit; ++i) list.push_back(to_json(rows[i]));
  return list;
}

std::vector<SensorRow> sensor_rows_from_json(const Json& list) {
  std::vector<SensorRow> rows;
  if (!list.is_array()) return rows;
  rows.reserve(list.size());
  for (const auto& item : list) {
    // Skipped elements leave no gap, so a row's position may differ from its position in the JSON
    // list.
    if (auto r = sensor_row_from_json(item)) rows.push_back(std::move(*r));
  }
  return rows;
}

}  // namespace orvo::sensors
