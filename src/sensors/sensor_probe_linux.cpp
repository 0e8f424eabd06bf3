// The capture's record of the Linux sources behind the sensor readers, as the kernel publishes
// them: what the shop needs to see why a machine shows no fan or no CPU temperature on Linux,
// where there is no WMI dump. Portable code over a root folder, so it reads fixture trees.
#include <algorithm>
#include <cctype>
#include <map>

#include "common/text.h"
#include "sensors/hardware_hwmon.h"
#include "sensors/sensor_probe.h"

namespace orvo::sensors::sensor_probe {
namespace {

namespace fs = std::filesystem;
using common::Json;

// Caps against a tree no machine has: a capture stays small enough to send.
constexpr std::size_t kMaxEntries = 64;
constexpr std::size_t kMaxFilesPerChip = 200;
constexpr std::size_t kMaxValueChars = 120;

// The firmware's identity files; serial numbers and the UUID are left out of a file that
// travels.
constexpr std::string_view DMI_FILES[] = {
    "sys_vendor",   "product_name",   "product_version", "product_sku", "product_family",
    "board_vendor", "board_name",     "board_version",   "bios_vendor", "bios_version",
    "bios_date",    "chassis_vendor", "chassis_type"};

// Attribute names of a sensor channel: its kind, its number, and a suffix or none ("pwm1").
constexpr std::string_view CHANNEL_KINDS[] = {"temp",   "fan",  "in",  "curr",    "power",
                                              "energy", "freq", "pwm", "humidity"};

std::optional<std::string> value_of(const fs::path& file) {
  const auto text = sensors::detail::read_small_file(file);
  if (!text) return std::nullopt;
  return common::cut_codepoints(common::trim(common::sanitize_utf8(*text)), kMaxValueChars);
}

Json text_or_null(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

bool is_channel_file(std::string_view name) {
  for (const auto kind : CHANNEL_KINDS) {
    if (!name.starts_with(kind)) continue;
    std::size_t i = kind.size();
    const std::size_t digits = i;
    while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i]))) ++i;
    if (i == digits) continue;
    if (i == name.size()) return true;
    if (name[i] != '_' || i + 1 == name.size()) continue;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(i) + 1, name.end(), [](char c) {
      return std::islower(static_cast<unsigned char>(c)) || c == '_';
    });
  }
  return false;
}

// The channel files of a folder with their texts, in name order.
Json channel_files(const fs::path& dir) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_channel_file(name)) continue;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    // A write-only attribute or a sensor that is not connected answers its read with an error.
    if (auto v = value_of(it->path())) files.emplace(name, std::move(*v));
    if (files.size() >= kMaxFilesPerChip) break;
  }
  Json out = Json::object();
  for (auto& [name, value] : files) out[name] = std::move(value);
  return out;
}

// The numbered entries of a class folder (prefix<N>), in the order of N.
std::vector<std::pair<long, fs::path>> numbered(const fs::path& dir, std::string_view prefix) {
  std::vector<std::pair<long, fs::path>> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || name.size() == prefix.size() ||
        name.size() > prefix.size() + 6) {
      continue;
    }
    const auto digits = std::string_view(name).substr(prefix.size());
    if (!std::all_of(digits.begin(), digits.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
      continue;
    }
    out.emplace_back(std::stol(std::string(digits)), it->path());
  }
  std::sort(out.begin(), out.end());
  if (out.size() > kMaxEntries) out.resize(kMaxEntries);
  return out;
}

Json dmi_identity(const fs::path& sys_root) {
  Json dmi = Json::object();
  for (const auto file : DMI_FILES) {
    if (auto v = value_of(sys_root / "class" / "dmi" / "id" / file); v && !v->empty()) {
      dmi[std::string(file)] = std::move(*v);
    }
  }
  return dmi;
}

Json hwmon_chips(const fs::path& sys_root) {
  Json chips = Json::array();
  for (const auto& chip : sensors::detail::list_hwmon_chips(sys_root / "class" / "hwmon")) {
    if (chips.size() >= kMaxEntries) break;
    Json c = Json::object();
    c["chip"] = chip.dir.filename().string();
    c["name"] = common::sanitize_utf8(chip.name);
    // The device behind the chip: its driver and, for a card or a PCIe chip, its slot.
    std::optional<std::string> driver, slot;
    if (const auto uevent = sensors::detail::read_small_file(chip.dir / "device" / "uevent")) {
      for (const auto& line : common::split_lines(*uevent)) {
        if (line.starts_with("DRIVER=")) driver = common::sanitize_utf8(line.substr(7));
        if (line.starts_with("PCI_SLOT_NAME=")) slot = common::sanitize_utf8(line.substr(14));
      }
    }
    c["driver"] = text_or_null(driver);
    c["pci_slot"] = text_or_null(slot);
    Json files = channel_files(chip.dir);
    // Older drivers keep their attributes in the chip's device folder.
    if (files.empty()) files = channel_files(chip.dir / "device");
    c["files"] = std::move(files);
    chips.push_back(std::move(c));
  }
  return chips;
}

Json thermal_zones(const fs::path& sys_root) {
  Json zones = Json::array();
  for (const auto& [n, dir] : numbered(sys_root / "class" / "thermal", "thermal_zone")) {
    Json z = Json::object();
    z["zone"] = dir.filename().string();
    z["type"] = text_or_null(value_of(dir / "type"));
    z["temp"] = text_or_null(value_of(dir / "temp"));
    zones.push_back(std::move(z));
  }
  return zones;
}

Json powercap_zones(const fs::path& sys_root) {
  std::vector<fs::path> dirs;
  std::error_code ec;
  const fs::path root = sys_root / "class" / "powercap";
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (fs::exists(it->path() / "name")) dirs.push_back(it->path());
  }
  std::sort(dirs.begin(), dirs.end());
  if (dirs.size() > kMaxEntries) dirs.resize(kMaxEntries);
  Json zones = Json::array();
  for (const auto& dir : dirs) {
    Json z = Json::object();
    z["zone"] = common::sanitize_utf8(dir.filename().string());
    z["name"] = text_or_null(value_of(dir / "name"));
    // Readable by the administrator only on current kernels: null says so.
    z["energy_uj"] = text_or_null(value_of(dir / "energy_uj"));
    z["max_energy_range_uj"] = text_or_null(value_of(dir / "max_energy_range_uj"));
    zones.push_back(std::move(z));
  }
  return zones;
}

}  // namespace

Json read_linux_sources(const fs::path& sys_root) {
  Json j = Json::object();
  j["dmi"] = dmi_identity(sys_root);
  j["hwmon"] = hwmon_chips(sys_root);
  j["thermal_zones"] = thermal_zones(sys_root);
  j["powercap"] = powercap_zones(sys_root);
  return j;
}

}  // namespace orvo::sensors::sensor_probe
