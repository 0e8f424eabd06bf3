// One sensor reading as every sensor source, the board classifiers and the panels share it. Every
// key is optional: sources fill what their chip offers, and readers test for presence. Plain data,
// safe to copy between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace orvo::sensors {

struct SensorRow {
  std::optional<std::string> name{};           // "CPU Fan", "Zona termica ACPI #1"
  std::optional<double> value{};               // °C, V, rpm or percent, by the list it sits in
  std::optional<double> rpm{};                 // fan speed, or a duty percentage when unit is "%"
  std::optional<double> volts{};               // voltage rows: the same as value
  std::optional<std::string> hardware{};       // the device that carries the sensor
  std::optional<std::string> hardware_type{};  // "EmbeddedController", "Motherboard", "Cpu", "Gpu"
  std::optional<std::string> type{};           // kind of a hardware row, or of a GPU sensor row
  std::optional<std::string> source{};         // vendor rows: "Dell WMI", "Windows ACPI" ...
  std::optional<std::string> unit{};           // JSON "_unit": "%" for a duty reading, or "RPM"
  std::optional<std::int64_t> raw{};       // the embedded-controller word a fan was decoded from
  std::optional<std::string> device_id{};  // "0x" and eight upper-case hexadecimal digits
  std::optional<std::int64_t> sensor_count{};  // sensors under a hardware row
  std::optional<double> temperature_c{};       // copy of the temperature on derived rows
  std::optional<bool> fallback{};              // JSON "_fallback": made up from a package value

  bool operator==(const SensorRow&) const = default;
};

// Keys in the order above; absent members are left out.
common::Json to_json(const SensorRow& row);
// A JSON list of the first `limit` rows.
common::Json rows_json(const std::vector<SensorRow>& rows, std::size_t limit = SIZE_MAX);
// Tolerant reading: numbers may come as numeric text (a decimal comma is accepted), and a member
// of the wrong type counts as absent. A value that is not an object is no row at all.
std::optional<SensorRow> sensor_row_from_json(const common::Json& j);
// The rows of a JSON list; elements that are not objects are skipped, and anything but a list
// gives no rows.
std::vector<SensorRow> sensor_rows_from_json(const common::Json& list);

}  // namespace orvo::sensors
