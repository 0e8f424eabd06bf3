// The bridge's in-process back-end where no sensor helper exists: the kernel's hwmon chips give
// the temperature, fan and voltage rows and the graphics cards' power, and the package energy
// counters of powercap give the
// package power as the energy used between two readings.
#include <algorithm>
#include <array>

#include "common/numbers.h"
#include "common/text.h"
#include "sensors/board_sensors.h"
#include "sensors/hardware_hwmon.h"
#include "sensors/sensor_bridge_detail.h"

namespace orvo::sensors::detail {

namespace fs = std::filesystem;
using common::Json;

namespace {

constexpr std::size_t kMaxTemperatures = 64;
constexpr std::size_t kMaxBoardTemperatures = 16;
constexpr std::size_t kMaxVoltages = 24;

struct ChipKind {
  std::string_view driver;
  bool prefix;  // the driver name only starts with it (numbered chip families)
  std::string_view kind;
};

constexpr std::array<ChipKind, 27> CHIP_KINDS = {{
    {"coretemp", false, "Cpu"},
    {"k10temp", false, "Cpu"},
    {"k8temp", false, "Cpu"},
    {"zenpower", false, "Cpu"},
    {"cpu_thermal", false, "Cpu"},
    {"via_cputemp", false, "Cpu"},
    {"amdgpu", false, "Gpu"},
    {"radeon", false, "Gpu"},
    {"nouveau", false, "Gpu"},
    {"i915", false, "Gpu"},
    {"xe", false, "Gpu"},
    {"nvme", false, "Storage"},
    {"drivetemp", false, "Storage"},
    {"nct", true, "SuperIO"},
    {"it87", true, "SuperIO"},
    {"it8", true, "SuperIO"},
    {"f71", true, "SuperIO"},
    {"w83", true, "SuperIO"},
    {"thinkpad", false, "EmbeddedController"},
    {"asus", false, "EmbeddedController"},
    {"asus_wmi_sensors", false, "EmbeddedController"},
    {"asus_ec_sensors", false, "EmbeddedController"},
    {"dell_smm", false, "EmbeddedController"},
    {"hp", false, "EmbeddedController"},
    {"applesmc", false, "EmbeddedController"},
    {"acpitz", false, "Motherboard"},
    {"pch_", true, "Motherboard"},
}};

std::string lower_ascii(std::string_view s) { return common::ascii_lower(s); }

Json row_of(const HwmonChip& chip, const std::optional<std::string>& kind, std::string name) {
  Json row = Json::object();
  row["name"] = std::move(name);
  row["hardware"] = chip.name;
  if (kind) row["hardware_type"] = *kind;
  return row;
}

std::string name_of(const HwmonInput& in, std::string_view prefix) {
  return in.label ? *in.label : std::string(prefix) + std::to_string(in.index);
}

void keep_max(std::optional<double>& slot, double v) {
  if (!slot || v > *slot) slot = v;
}

// What the CPU chips' temperatures say about the package and the hottest core.
struct CpuTemperatures {
  std::optional<double> package, tdie, tctl, core, any;

  void add(const std::optional<std::string>& label, double v) {
    keep_max(any, v);
    if (!label) return;
    const std::string l = lower_ascii(*label);
    if (l.starts_with("package id") || l.starts_with("physical id")) {
      keep_max(package, v);
    } else if (l == "tdie") {
      keep_max(tdie, v);
    } else if (l == "tctl") {
      keep_max(tctl, v);
    } else if (l.starts_with("core ") || l.starts_with("tccd")) {
      keep_max(core, v);
    }
  }
  // Tctl may carry a fixed offset over the die temperature, so Tdie comes first.
  std::optional<double> package_value() const {
    if (package) return package;
    if (tdie) return tdie;
    if (tctl) return tctl;
    return any;
  }
};

Json number_or_null(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

std::optional<std::string> hwmon_chip_kind(std::string_view chip) {
  const std::string name = lower_ascii(chip);
  for (const auto& k : CHIP_KINDS) {
    if (k.prefix ? name.starts_with(k.driver) : name == k.driver) return std::string(k.kind);
  }
  return std::nullopt;
}

SystemSensorReader::SystemSensorReader(SystemSensorRoots roots, common::MonotonicClock clock,
                                       std::function<bool()> is_root)
    : roots_(std::move(roots)), clock_(std::move(clock)), is_root_(std::move(is_root)) {}

SensorPayload SystemSensorReader::read() {
  Json fans = Json::array(), voltages = Json::array(), temperatures = Json::array();
  Json board = Json::array(), hardware = Json::array(), cpu_sensors = Json::array();
  Json gpu_sensors = Json::array();
  CpuTemperatures cpu;
  for (const auto& chip : list_hwmon_chips(roots_.hwmon)) {
    const auto kind = hwmon_chip_kind(chip.name);
    const bool board_chip =
        kind == "SuperIO" || kind == "EmbeddedController" || kind == "Motherboard";
    std::int64_t count = 0;
    for (const auto& in : read_hwmon_inputs(chip, HwmonKind::temperature)) {
      if (!(in.value > 0.0 && in.value < 125.0)) continue;
      ++count;
      Json row = row_of(chip, kind, name_of(in, "temp"));
      row["value"] = in.value;
      if (kind == "Cpu") {
        cpu.add(in.label, in.value);
        cpu_sensors.push_back(row);
      }
      // Unnamed inputs of other chips ("temp1" of a Wi-Fi card) would read as board sensors.
      if (board_chip && board.size() < kMaxBoardTemperatures) {
        if (const auto r = sensor_row_from_json(row); r && is_board_temperature(*r)) {
          board.push_back(row);
        }
      }
      if (temperatures.size() < kMaxTemperatures) temperatures.push_back(std::move(row));
    }
    for (const auto& in : read_hwmon_inputs(chip, HwmonKind::fan)) {
      // A stopped fan (a card's zero-rpm mode, a laptop at rest) is a reading of 0.
      if (!(in.value >= 0.0)) continue;
      ++count;
      // Unlabelled fans are named as the vendor probe names them, so that its row for the same
      // fan of an embedded-controller chip replaces this one instead of repeating it.
      Json row = row_of(chip, kind, in.label ? *in.label : "Fan " + std::to_string(in.index));
      row["rpm"] = in.value;
      row["value"] = in.value;
      fans.push_back(std::move(row));
    }
    for (const auto& in : read_hwmon_inputs(chip, HwmonKind::voltage)) {
      if (!(in.value > 0.0)) continue;
      ++count;
      if (voltages.size() >= kMaxVoltages) continue;
      Json row = row_of(chip, kind, name_of(in, "in"));
      row["volts"] = in.value;
      row["value"] = in.value;
      voltages.push_back(std::move(row));
    }
    if (kind == "Gpu") {
      for (const auto& in : read_hwmon_inputs(chip, HwmonKind::power)) {
        if (!(in.value > 0.0)) continue;
        ++count;
        Json row = row_of(chip, kind, name_of(in, "power"));
        row["type"] = "Power";
        row["value"] = in.value;
        gpu_sensors.push_back(std::move(row));
      }
    }
    if (count > 0) {
      Json hw = Json::object();
      hw["name"] = chip.name;
      if (kind) hw["type"] = *kind;
      hw["sensor_count"] = count;
      hardware.push_back(std::move(hw));
    }
  }
  const auto power = package_power();
  if (!unreadable_zones_.empty() && is_root_ && !is_root_()) {
    for (const auto& zone : unreadable_zones_) {
      Json hw = Json::object();
      hw["name"] = "RAPL " + zone + " (potência requer root)";
      hw["type"] = "Cpu";
      hw["sensor_count"] = 0;
      hardware.push_back(std::move(hw));
    }
  }

  Json p = Json::object();
  const bool any =
      !temperatures.empty() || !fans.empty() || !voltages.empty() || !gpu_sensors.empty() || power;
  p["available"] = any;
  p["source"] = kSystemSensorsSource;
  p["cpu_package_temperature_c"] = number_or_null(cpu.package_value());
  p["cpu_max_core_temperature_c"] = number_or_null(cpu.core);
  p["cpu_package_power_w"] = number_or_null(power);
  p["fans"] = std::move(fans);
  p["voltages"] = std::move(voltages);
  p["all_temperatures"] = std::move(temperatures);
  p["motherboard_temperatures"] = std::move(board);
  p["hardware"] = std::move(hardware);
  p["cpu_sensors"] = std::move(cpu_sensors);
  p["gpu_sensors"] = std::move(gpu_sensors);
  if (!any) p["error"] = bridge_text::kSystemSensorsNone;
  return p;
}

std::optional<double> SystemSensorReader::package_power() {
  const double at = clock_();
  unreadable_zones_.clear();
  std::map<std::string, Energy> current;
  std::error_code ec;
  for (fs::directory_iterator it(roots_.powercap, ec), end; !ec && it != end; it.increment(ec)) {
    // Top-level zones only ("intel-rapl:0"); their sub-zones are parts of the same package.
    const std::string folder = it->path().filename().string();
    constexpr std::string_view zone = "intel-rapl:";
    if (!folder.starts_with(zone) || folder.size() == zone.size() ||
        folder.find_first_not_of("0123456789", zone.size()) != std::string::npos) {
      continue;
    }
    const auto name = read_small_file(it->path() / "name");
    if (!name || !common::trim(*name).starts_with("package")) continue;
    const auto uj = read_small_file(it->path() / "energy_uj");
    const auto range = read_small_file(it->path() / "max_energy_range_uj");
    const auto e = uj ? common::parse_number(*uj) : std::nullopt;
    const auto r = range ? common::parse_number(*range) : std::nullopt;
    // The counter is readable by the administrator only on current kernels.
    if (!e) {
      unreadable_zones_.push_back(common::trim(*name));
      continue;
    }
    current[folder] = Energy{*e / 1e6, r ? *r / 1e6 : 0.0};
  }
  std::sort(unreadable_zones_.begin(), unreadable_zones_.end());
  std::optional<double> watts;
  const double dt = at - last_energy_at_;
  if (!current.empty() && dt > 0 && current.size() == last_energy_.size()) {
    double joules = 0;
    bool ok = true;
    for (const auto& [zone_name, now_e] : current) {
      const auto prev = last_energy_.find(zone_name);
      if (prev == last_energy_.end()) {
        ok = false;
        break;
      }
      double d = now_e.joules - prev->second.joules;
      if (d < 0) d += now_e.range;  // the counter wrapped
      if (d < 0) {
        ok = false;
        break;
      }
      joules += d;
    }
    if (ok) watts = joules / dt;
  }
  last_energy_ = std::move(current);
  last_energy_at_ = at;
  return watts;
}

}  // namespace orvo::sensors::detail
