// How the laptop makers' embedded-controller readings become fan and temperature rows: the
// decoding of the raw words each vendor interface returns (ASUS status words, Acer bit fields,
// Lenovo bytes, tenths of a kelvin, speeds in hundreds of rpm), the row rules, and the walk over
// one probe's raw readings in the vendors' order. Pure functions, callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "sensors/sensor_types.h"

namespace orvo::sensors::oem {

// What one probe found, before the maker and model are cleaned.
struct ProbeReadings {
  std::optional<std::string> manufacturer{};
  std::optional<std::string> model{};
  std::optional<std::string> system_sku{};
  std::vector<SensorRow> fans{};
  std::vector<SensorRow> temps{};
  std::vector<std::string> sources{};  // vendor labels, each once, in the order first added

  bool operator==(const ProbeReadings&) const = default;
};

// Row texts of each vendor section.
struct RowOrigin {
  std::string_view hardware;
  std::string_view source;
};
inline constexpr RowOrigin ASUS_ROWS{"ASUS Embedded Controller (WMI)", "ASUS ATK WMI"};
inline constexpr RowOrigin ACER_ROWS{"Acer Gaming EC (WMI)", "Acer GamingFunction"};
inline constexpr RowOrigin DELL_FAN_ROWS{"Dell Embedded Controller (WMI)", "Dell WMI"};
inline constexpr RowOrigin DELL_TEMP_ROWS{"Dell Thermal (WMI)", "Dell WMI"};
inline constexpr RowOrigin HP_ROWS{"HP WMI", "HP WMI"};
inline constexpr RowOrigin LENOVO_ROWS{"Lenovo Gamezone (WMI)", "Lenovo WMI"};
inline constexpr RowOrigin WIN32_FAN_ROWS{"Win32_Fan", "Windows CIM"};
inline constexpr RowOrigin ACPI_ZONE_ROWS{"ACPI Thermal Zone", "Windows ACPI"};
inline constexpr RowOrigin COUNTER_ZONE_ROWS{"Windows Thermal Zone", "Windows ACPI"};
inline constexpr std::string_view OEM_SOURCE = "OEM WMI";

inline constexpr std::string_view CPU_TEMP_NAME = "CPU / SoC (pacote)";
inline constexpr std::string_view GPU_TEMP_NAME = "GPU Temp";

// A fan row (speed rounded to a whole number), absent outside 0..12000 rpm.
std::optional<SensorRow> fan_row(std::string name, double rpm, RowOrigin origin);
// A duty row: a fan row whose speed is a percentage, marked with the unit "%"; absent outside
// 0..100.
std::optional<SensorRow> duty_row(std::string name, double percent, RowOrigin origin);
// A temperature row (°C to one decimal), absent below 18 or above 125.
std::optional<SensorRow> temp_row(std::string name, double celsius, RowOrigin origin);

double tenths_kelvin_to_celsius(double raw);
// Firmware that reports a fan in hundreds of rpm: values above 0 and at most 200 are scaled.
double hundreds_to_rpm(double value);

// A fan reading that is either a speed or, when the firmware only knows it, a duty percentage.
struct FanReading {
  enum class Kind { rpm, percent };
  Kind kind = Kind::rpm;
  double value = 0;
  bool operator==(const FanReading&) const = default;
};

// ASUS DSTS status words: the low 16 bits carry the reading.
std::optional<double> asus_fan_rpm(std::int64_t device_status);
std::optional<double> asus_temperature(std::int64_t device_status);

// Acer GetGamingSysInfo output words (0 means no reading) and GetGamingFanSpeed words.
std::optional<double> acer_fan_rpm(std::uint64_t word);
std::optional<double> acer_temperature(std::uint64_t word);
std::optional<FanReading> acer_fan_speed(std::uint64_t word);

// Lenovo method values: temperatures in °C, tenths of a kelvin or packed in a byte; fans in rpm,
// hundreds of rpm or a duty percentage.
std::optional<double> lenovo_temperature(double value);
std::optional<FanReading> lenovo_fan(std::optional<double> value);

// An ACPI zone's reading in tenths of a kelvin, when it lies within 18..120 °C (120 excluded).
std::optional<double> thermal_zone_celsius(double tenths_kelvin);

// Rows and labels from the raw readings the probe script collected.
ProbeReadings decode_vendor_readings(const common::Json& raw);

// Adds rows while keeping the vendor labels in first-added order.
class ReadingsBuilder {
 public:
  explicit ReadingsBuilder(ProbeReadings& r) : r_(r) {}
  bool add_fan(std::optional<SensorRow> row);
  bool add_temp(std::optional<SensorRow> row);
  void add_label(std::string_view label);

 private:
  ProbeReadings& r_;
};

}  // namespace orvo::sensors::oem
