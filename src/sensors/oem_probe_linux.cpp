// The Linux probe: the laptop makers' embedded-controller fan drivers publish their fans under
// /sys/class/hwmon, and the firmware's thermal zones sit under /sys/class/thermal. They give the
// same rows, labels and identity the Windows probe gives from the makers' WMI classes.
#include <algorithm>
#include <fstream>
#include <map>

#include "common/numbers.h"
#include "common/text.h"
#include "platform/files.h"
#include "sensors/hardware_hwmon.h"
#include "sensors/oem_probe.h"

namespace orvo::sensors::oem {
namespace fs = std::filesystem;
namespace {

struct EcFanChip {
  std::string_view chip;   // the hwmon "name" the driver registers
  std::string_view label;  // the vendor label it counts for
  RowOrigin origin;
};

// In the vendors' order, so the labels come out as the Windows probe orders them.
constexpr EcFanChip EC_FAN_CHIPS[] = {
    {"asus", "ASUS", ASUS_ROWS},         {"acer", "Acer", ACER_ROWS},
    {"dell_smm", "Dell", DELL_FAN_ROWS}, {"hp", "HP", HP_ROWS},
    {"hp_wmi_sensors", "HP", HP_ROWS},   {"thinkpad", "Lenovo", LENOVO_ROWS},
};

std::optional<std::string> read_text(const fs::path& p) {
  auto v = platform::read_first_line(p);
  if (!v || v->empty()) return std::nullopt;
  return common::sanitize_utf8(*v);
}

// The entries prefix<N> of a folder (files or folders), in the order of N.
std::vector<std::pair<long, fs::path>> numbered(const fs::path& dir, std::string_view prefix,
                                                std::string_view suffix = "") {
  std::vector<std::pair<long, fs::path>> out;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) continue;
    const auto digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const auto n = common::parse_int(digits);
    if (!n || *n < 0 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    out.emplace_back(static_cast<long>(*n), it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::string> chip_name(const fs::path& hwmon) {
  if (auto n = read_text(hwmon / "name")) return n;
  return read_text(hwmon / "device" / "name");
}

void read_ec_fans(const fs::path& sys_root, ProbeReadings& r, ReadingsBuilder& b) {
  std::vector<std::pair<std::string, fs::path>> chips;
  for (const auto& [n, dir] : numbered(sys_root / "class" / "hwmon", "hwmon")) {
    if (auto name = chip_name(dir)) chips.emplace_back(*name, dir);
  }
  for (const auto& ec : EC_FAN_CHIPS) {
    const std::size_t before = r.fans.size();
    for (const auto& [name, dir] : chips) {
      if (name != ec.chip) continue;
      for (const auto& [index, input] : numbered(dir, "fan", "_input")) {
        const auto line = platform::read_first_line(input);
        const auto rpm = line ? common::parse_int(*line) : std::nullopt;
        if (!rpm) continue;
        const auto label = read_text(dir / ("fan" + std::to_string(index) + "_label"));
        b.add_fan(fan_row(label.value_or("Fan " + std::to_string(index)), static_cast<double>(*rpm),
                          ec.origin));
      }
    }
    if (r.fans.size() > before) b.add_label(ec.label);
  }
}

// Each zone is named by its kernel type ("x86_pkg_temp", "acpitz", "iwlwifi_1"), which tells a
// package zone from a radio's; a zone of the CPU is marked as the CPU's.
void read_thermal_zones(const fs::path& sys_root, ReadingsBuilder& b) {
  int taken = 0;
  std::map<std::string, int> seen;
  for (const auto& [n, dir] : numbered(sys_root / "class" / "thermal", "thermal_zone")) {
    const auto line = platform::read_first_line(dir / "temp");
    const auto milli = line ? common::parse_int(*line) : std::nullopt;
    if (!milli) continue;
    const double c = static_cast<double>(*milli) / 1000.0;
    if (c < 18 || c >= 120) continue;
    const auto type = read_text(dir / "type");
    std::string name = type ? *type : "Zona termica ACPI #" + std::to_string(taken);
    // Machines often have several zones of one type ("acpitz" twice).
    if (const int repeat = seen[name]++; repeat > 0) name += " #" + std::to_string(repeat + 1);
    auto row = temp_row(name, c, ACPI_ZONE_ROWS);
    if (row && type && sensors::detail::sensor_owner(*type) == sensors::detail::SensorOwner::cpu) {
      row->hardware_type = "Cpu";
    }
    if (b.add_temp(std::move(row))) ++taken;
  }
  if (taken > 0) b.add_label("ACPI");
}

}  // namespace

ProbeReadings probe_linux(const fs::path& sys_root) {
  ProbeReadings r;
  const auto dmi = sys_root / "class" / "dmi" / "id";
  r.manufacturer = read_text(dmi / "sys_vendor");
  r.model = read_text(dmi / "product_name");
  r.system_sku = read_text(dmi / "product_sku");
  ReadingsBuilder b(r);
  read_ec_fans(sys_root, r, b);
  read_thermal_zones(sys_root, b);
  return r;
}

}  // namespace orvo::sensors::oem
