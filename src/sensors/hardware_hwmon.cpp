#include "sensors/hardware_hwmon.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common/numbers.h"
#include "common/text.h"

namespace orvo::sensors::detail {

namespace fs = std::filesystem;

namespace {

// The number after a prefix in names such as "hwmon12" or "temp3_input"; -1 when there is none.
int number_after(std::string_view text, std::string_view prefix, std::string_view suffix) {
  if (!text.starts_with(prefix) || !text.ends_with(suffix)) return -1;
  const auto digits = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
  if (digits.empty() || digits.size() > 6) return -1;
  int n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

std::string_view prefix_of(HwmonKind kind) {
  switch (kind) {
    case HwmonKind::temperature:
      return "temp";
    case HwmonKind::fan:
      return "fan";
    case HwmonKind::voltage:
      return "in";
    case HwmonKind::power:
      return "power";
  }
  return "";
}

// Kernel units: millidegrees, rpm, millivolts, microwatts.
double scale_of(HwmonKind kind) {
  switch (kind) {
    case HwmonKind::fan:
      return 1.0;
    case HwmonKind::power:
      return 1e6;
    default:
      return 1000.0;
  }
}

// The reading files of a channel, in the order they are tried.
std::vector<std::string_view> suffixes_of(HwmonKind kind) {
  if (kind == HwmonKind::power) return {"_average", "_input"};
  return {"_input"};
}

std::vector<int> input_indexes(const fs::path& dir, std::string_view prefix, HwmonKind kind) {
  std::vector<int> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    for (const auto suffix : suffixes_of(kind)) {
      const int n = number_after(name, prefix, suffix);
      if (n >= 0) out.push_back(n);
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string normalized(std::string_view name) {
  std::string n = common::ascii_lower(common::trim(name));
  std::replace(n.begin(), n.end(), '-', '_');
  std::replace(n.begin(), n.end(), ' ', '_');
  return n;
}

// Kernel names of CPU sensors: the CPU's own chips and the thermal zones of the package
// (x86_pkg_temp, the DPTF processor participants TCPU and B0D4, the SoCs' cpu-thermal zones).
constexpr std::string_view CPU_NAMES[] = {"coretemp",    "k10temp",      "k8temp", "zenpower",
                                          "via_cputemp", "x86_pkg_temp", "tcpu",   "b0d4"};
constexpr std::string_view CPU_PREFIXES[] = {"cpu", "soc_thermal", "soc_dts"};
// Names of other devices' sensors.
constexpr std::string_view DEVICE_NAMES[] = {"amdgpu", "radeon", "nouveau",   "i915", "xe",
                                             "nvidia", "nvme",   "drivetemp", "jc42", "spd5118"};
constexpr std::string_view DEVICE_PREFIXES[] = {"pch_", "iwlwifi", "ath", "mt7",
                                                "rtw",  "brcm",    "bat", "ucsi"};
constexpr std::string_view DEVICE_PARTS[] = {"gpu", "wifi", "wlan", "battery", "pcie", "ddr"};

bool is_pci_function(const fs::path& device) {
  const auto uevent = read_small_file(device / "uevent");
  if (!uevent) return false;
  for (const auto& line : common::split_lines(*uevent)) {
    if (line.starts_with("PCI_CLASS=") || line.starts_with("PCI_SLOT_NAME=")) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> read_small_file(const fs::path& path) {
  std::FILE* f = std::fopen(path.string().c_str(), "rb");
  if (!f) return std::nullopt;
  std::string out;
  char buf[4096];
  for (;;) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, f);
    out.append(buf, n);
    if (n < sizeof buf) break;
    if (out.size() > (1u << 20)) break;  // nothing here is that long
  }
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return std::nullopt;
  // Attribute text ends at a NUL where a copy of the tree kept the page's padding.
  if (const auto nul = out.find('\0'); nul != std::string::npos) out.resize(nul);
  return out;
}

std::vector<HwmonChip> list_hwmon_chips(const fs::path& root) {
  std::vector<std::pair<int, HwmonChip>> found;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string folder = it->path().filename().string();
    const int n = number_after(folder, "hwmon", "");
    if (n < 0) continue;
    std::error_code dir_ec;
    if (!fs::is_directory(it->path(), dir_ec)) continue;
    HwmonChip chip;
    chip.dir = it->path();
    // Older drivers keep the name, like their inputs, in the chip's device folder.
    auto name = read_small_file(chip.dir / "name");
    if (!name) name = read_small_file(chip.dir / "device" / "name");
    chip.name = name ? common::trim(*name) : folder;
    if (chip.name.empty()) chip.name = folder;
    found.emplace_back(n, std::move(chip));
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<HwmonChip> chips;
  chips.reserve(found.size());
  for (auto& [n, chip] : found) chips.push_back(std::move(chip));
  return chips;
}

std::vector<HwmonInput> read_hwmon_inputs(const HwmonChip& chip, HwmonKind kind) {
  const std::string prefix(prefix_of(kind));
  fs::path dir = chip.dir;
  auto indexes = input_indexes(dir, prefix, kind);
  if (indexes.empty()) {
    dir = chip.dir / "device";
    indexes = input_indexes(dir, prefix, kind);
  }
  std::vector<HwmonInput> out;
  out.reserve(indexes.size());
  for (const int i : indexes) {
    const std::string base = prefix + std::to_string(i);
    // A sensor that is not connected answers its read with an error: it is no reading.
    std::optional<double> raw;
    for (const auto suffix : suffixes_of(kind)) {
      const auto text = read_small_file(dir / (base + std::string(suffix)));
      if (text && (raw = common::parse_number(*text))) break;
    }
    if (!raw) continue;
    HwmonInput in;
    in.index = i;
    in.value = *raw / scale_of(kind);
    if (const auto label = read_small_file(dir / (base + "_label"))) {
      std::string t = common::trim(*label);
      if (!t.empty()) in.label = std::move(t);
    }
    out.push_back(std::move(in));
  }
  return out;
}

SensorOwner sensor_owner(std::string_view kernel_name) {
  const std::string n = normalized(kernel_name);
  auto is_one_of = [&](const auto& names) {
    return std::find(std::begin(names), std::end(names), n) != std::end(names);
  };
  auto starts_with_one_of = [&](const auto& prefixes) {
    return std::any_of(std::begin(prefixes), std::end(prefixes),
                       [&](std::string_view p) { return n.starts_with(p); });
  };
  if (is_one_of(CPU_NAMES) || starts_with_one_of(CPU_PREFIXES)) return SensorOwner::cpu;
  if (is_one_of(DEVICE_NAMES) || starts_with_one_of(DEVICE_PREFIXES) ||
      std::any_of(std::begin(DEVICE_PARTS), std::end(DEVICE_PARTS),
                  [&](std::string_view p) { return n.find(p) != std::string::npos; })) {
    return SensorOwner::device;
  }
  return SensorOwner::unknown;
}

SensorOwner sensor_owner(const HwmonChip& chip) {
  const SensorOwner by_name = sensor_owner(chip.name);
  if (by_name != SensorOwner::unknown) return by_name;
  return is_pci_function(chip.dir / "device") ? SensorOwner::device : SensorOwner::unknown;
}

}  // namespace orvo::sensors::detail
