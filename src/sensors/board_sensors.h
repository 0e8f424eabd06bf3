// Which sensor readings belong to the motherboard: its controller chip, rail and CMOS voltages,
// board temperatures, fans and fan controls, told apart from CPU and GPU readings that every source
// also lists, and the short temperature and power lists a laptop shows instead. Pure functions over
// SensorRow, no state and no I/O; the patterns are compiled once, so any thread may call them.
#pragma once

#include <array>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sensors/sensor_types.h"

namespace orvo::sensors {

// Chip kinds (a row's type, else its hardware_type, lower-cased without blanks or underscores).
inline constexpr std::array<std::string_view, 4> BOARD_HW_TYPES = {
    "superio", "controller", "motherboard", "embeddedcontroller"};
// Any kind starting with "gpu" is excluded as well.
inline constexpr std::array<std::string_view, 10> EXCLUDE_HW_TYPES = {
    "cpu",     "psu",     "cool",    "gpuamd",   "memory",
    "battery", "network", "storage", "gpuintel", "gpunvidia"};

// Laptop by name hints in the three texts, or by an SMBIOS chassis code (8, 9, 10, 14, 31) in a
// list such as "9, 3".
bool looks_like_notebook(std::string_view chassis = "", std::string_view product = "",
                         std::string_view system = "");

bool is_excluded_compute(const SensorRow& row);
bool is_board_controller(const SensorRow& row);
bool is_board_voltage(const SensorRow& row);
bool is_cmos_voltage(const SensorRow& row);
bool is_board_temperature(const SensorRow& row);
bool is_fan_like(const SensorRow& row);

// The board controller's display name, from the hardware list first, else from the sensor rows'
// hardware names.
std::optional<std::string> pick_superio_label(std::span<const SensorRow> hardware_rows,
                                              std::span<const SensorRow> sensor_rows);

// The first reading among the given members that is present.
using ReadingField = std::optional<double> SensorRow::*;
std::optional<double> reading_value(const SensorRow& row, std::initializer_list<ReadingField> keys);

struct SystemTemperatureOptions {
  std::optional<double> cpu_temp{};
  std::optional<double> gpu_temp{};
  std::string gpu_name = "GPU";
};
// The laptop's temperature list: plausible readings once per (hardware, name), package values
// added when no row covers the CPU or GPU, CPU first then GPU readings, at most 48 rows.
std::vector<SensorRow> summarize_system_temperatures(std::span<const SensorRow> rows,
                                                     const SystemTemperatureOptions& opts = {});

struct NotebookEnergyInputs {
  std::optional<double> cpu_power_w{};
  std::optional<double> gpu_power_w{};
  std::optional<double> battery_percent{};
  std::optional<bool> on_ac_power{};
  std::span<const SensorRow> fan_rows{};
  std::span<const SensorRow> voltages{};
};
// The laptop's power list: package powers, AC and battery, duty-cycle fans and board rails, at
// most 24 rows.
std::vector<SensorRow> notebook_energy_rows(const NotebookEnergyInputs& in);

// Fans (unit "RPM" unless they carry one) followed by the board's fan controls as duty
// percentages; a control that repeats a fan's hardware and name is left out.
std::vector<SensorRow> merge_fan_rows(std::span<const SensorRow> fan_rows,
                                      std::span<const SensorRow> control_rows);

}  // namespace orvo::sensors
