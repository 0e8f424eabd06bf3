// The Linux side of the inventory: /proc/cpuinfo and /sys for the CPU, dmidecode for memory
// slots and modules (it needs root; without it there are no rows), the PCI bus for the display
// adapter and /sys/class/dmi/id for the board. Every source is read under a root folder.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>

#include "common/numbers.h"
#include "common/text.h"
#include "inventory/system_inventory.h"
#include "platform/files.h"

namespace orvo::inventory {
namespace {

namespace fs = std::filesystem;
using common::Json;

constexpr double kGiB = 1073741824.0;

using Block = std::map<std::string, std::string>;

// "key : value" blocks separated by blank lines, keys and values trimmed.
std::vector<Block> cpuinfo_blocks(std::string_view text) {
  std::vector<Block> blocks(1);
  for (const auto& line : common::split_lines(text)) {
    if (common::trim_view(line).empty()) {
      if (!blocks.back().empty()) blocks.emplace_back();
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    blocks.back().emplace(common::trim(std::string_view(line).substr(0, colon)),
                          common::trim(std::string_view(line).substr(colon + 1)));
  }
  return blocks;
}

std::string value_or_nd(const Block& b, const char* key) {
  const auto it = b.find(key);
  return it == b.end() || it->second.empty() ? std::string(kNd) : it->second;
}

std::optional<std::string> read_line(const fs::path& p) {
  auto text = platform::read_file(p);
  if (!text) return std::nullopt;
  const auto lines = common::split_lines(*text);
  return lines.empty() ? std::string() : lines.front();
}

std::optional<double> read_number(const fs::path& p) {
  const auto line = read_line(p);
  return line ? common::parse_number(*line) : std::nullopt;
}

bool has_flag(const Block& b, const char* key, std::string_view flag) {
  const auto it = b.find(key);
  if (it == b.end()) return false;
  for (const auto& f : common::split(it->second, ' ')) {
    if (f == flag) return true;
  }
  return false;
}

// The CIM architecture code this processor would report.
std::optional<std::int64_t> architecture_code(const Block& first) {
  if (first.count("flags")) return has_flag(first, "flags", "lm") ? 9 : 0;
  // 32 and 64 bits alike: "ARM" is what the processor is.
  if (first.count("CPU architecture")) return 5;
  if (first.count("cpu") && common::contains_icase(first.at("cpu"), "power")) return 3;
  return std::nullopt;
}

// Cache sizes as sysfs writes them ("512K", "32768K").
std::optional<double> cache_kb(std::string_view size) {
  std::string s = common::trim(size);
  double scale = 1;
  const char unit = s.empty() ? '\0' : s.back();
  if (unit == 'K' || unit == 'k') {
    s.pop_back();
  } else if (unit == 'M') {
    s.pop_back();
    scale = 1024;
  } else if (unit == 'G') {
    s.pop_back();
    scale = 1024 * 1024;
  }
  const auto v = common::parse_number(s);
  return v ? std::optional<double>(*v * scale) : std::nullopt;
}

// Whole numbers of the record, held to the int range whatever a broken table says.
int to_int(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<int>(std::clamp(v, -2147483647.0, 2147483647.0));
}

// Total L2 and L3 of the given processors, each cache shared by several of them counted once.
std::pair<int, int> cache_totals(const fs::path& cpu_root, const std::vector<std::string>& cpus) {
  std::set<std::pair<int, std::string>> seen;
  double l2 = 0, l3 = 0;
  for (const auto& n : cpus) {
    std::error_code ec;
    const fs::path dir = cpu_root / ("cpu" + n) / "cache";
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().filename().string().rfind("index", 0) != 0) continue;
      const auto level = read_number(it->path() / "level");
      const auto type = read_line(it->path() / "type").value_or("");
      const auto size = read_line(it->path() / "size");
      if (!level || !size || type == "Instruction") continue;
      const int lv = to_int(*level);
      if (lv != 2 && lv != 3) continue;
      const auto shared = read_line(it->path() / "shared_cpu_list").value_or(n);
      if (!seen.insert({lv, shared}).second) continue;
      const double kb = cache_kb(*size).value_or(0);
      (lv == 2 ? l2 : l3) += kb;
    }
  }
  return {to_int(l2), to_int(l3)};
}

// ---- dmidecode ---------------------------------------------------------------------------

struct DmiRecord {
  int type = -1;
  // Values exactly as printed after "key: ", not trimmed, so a blank string stays blank.
  std::map<std::string, std::string> values;
};

std::vector<DmiRecord> dmi_records(std::string_view text) {
  std::vector<DmiRecord> out;
  for (const auto& line : common::split_lines(text)) {
    if (line.rfind("Handle ", 0) == 0) {
      DmiRecord r;
      const auto at = line.find("DMI type ");
      if (at != std::string::npos) {
        r.type = static_cast<int>(
            common::parse_int(common::split(line.substr(at + 9), ',')[0]).value_or(-1));
      }
      out.push_back(std::move(r));
      continue;
    }
    if (out.empty() || line.empty() || (line[0] != '\t' && line[0] != ' ')) continue;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    out.back().values.emplace(common::trim(std::string_view(line).substr(0, colon)),
                              std::move(value));
  }
  return out;
}

// As the CIM text fields: a missing or empty value (and dmidecode's word for "no string") is
// unknown, a blank one becomes empty.
std::string dmi_text(const DmiRecord& r, const char* key) {
  const auto it = r.values.find(key);
  if (it == r.values.end() || it->second.empty()) return std::string(kNd);
  const std::string t = common::trim(it->second);
  return t == "Not Specified" ? std::string(kNd) : t;
}

std::optional<std::string> dmi_value(const DmiRecord& r, const char* key) {
  const auto it = r.values.find(key);
  if (it == r.values.end()) return std::nullopt;
  return common::trim(it->second);
}

// The leading number of "3200 MT/s", "1.2 V", "64 bits"; 0 for "Unknown".
double leading_number(const std::optional<std::string>& v) {
  if (!v) return 0;
  const auto parts = common::split(*v, ' ');
  if (parts.empty()) return 0;
  return common::parse_number(parts[0]).value_or(0);
}

// "16 GB", "8192 MB", "512 kB"; absent for an empty slot.
std::optional<double> module_bytes(const std::optional<std::string>& size) {
  if (!size) return std::nullopt;
  const auto parts = common::split(*size, ' ');
  if (parts.size() < 2) return std::nullopt;
  const auto n = common::parse_number(parts[0]);
  if (!n || *n <= 0) return std::nullopt;
  const std::string unit = common::ascii_lower(parts[1]);
  double scale = 0;
  if (unit == "bytes") {
    scale = 1;
  } else if (unit == "kb") {
    scale = 1024;
  } else if (unit == "mb") {
    scale = 1048576;
  } else if (unit == "gb") {
    scale = kGiB;
  } else if (unit == "tb") {
    scale = kGiB * 1024;
  } else {
    return std::nullopt;
  }
  // A size no module has (past an exbibyte, up to infinity) is no reading, and keeps the total
  // finite.
  const double bytes = *n * scale;
  if (!(bytes <= 0x1p60)) return std::nullopt;
  return bytes;
}

// dmidecode's form factor names, as the CIM codes Windows reports for them.
std::optional<std::int64_t> form_factor_code(const std::optional<std::string>& name) {
  static const std::map<std::string, std::int64_t> codes = {
      {"Unknown", 0},          {"Other", 1}, {"SIP", 2},  {"DIP", 3},  {"ZIP", 4},
      {"Proprietary Card", 6}, {"SIMM", 7},  {"DIMM", 8}, {"TSOP", 9}, {"RIMM", 11},
      {"SODIMM", 12},          {"SRIMM", 13}};
  if (!name) return std::nullopt;
  const auto it = codes.find(*name);
  return it == codes.end() ? std::optional<std::int64_t>(-1) : it->second;
}

// dmidecode's memory type names, as SMBIOS codes; -1 for a type it prints but does not name
// ("<OUT OF SPEC>", a newer type than it knows).
std::optional<std::int64_t> memory_type_code(const std::optional<std::string>& name) {
  static const std::map<std::string, std::int64_t> codes = {
      {"Other", 1},   {"Unknown", 2}, {"DRAM", 3},    {"EDRAM", 4},
      {"VRAM", 5},    {"SRAM", 6},    {"RAM", 7},     {"ROM", 8},
      {"Flash", 9},   {"EEPROM", 10}, {"FEPROM", 11}, {"EPROM", 12},
      {"CDRAM", 13},  {"3DRAM", 14},  {"SDRAM", 15},  {"SGRAM", 16},
      {"RDRAM", 17},  {"DDR", 18},    {"DDR2", 19},   {"DDR2 FB-DIMM", 20},
      {"DDR3", 24},   {"FBD2", 25},   {"DDR4", 26},   {"LPDDR", 27},
      {"LPDDR2", 28}, {"LPDDR3", 29}, {"LPDDR4", 30}, {"Logical non-volatile device", 31},
      {"HBM", 32},    {"HBM2", 33},   {"DDR5", 34},   {"LPDDR5", 35},
      {"HBM3", 36}};
  if (!name) return std::nullopt;
  const auto it = codes.find(*name);
  return it == codes.end() ? std::optional<std::int64_t>(-1) : it->second;
}

std::optional<fs::path> dmidecode_program(const platform::CompanionPolicy& companions) {
  if (auto p = platform::find_companion("dmidecode", companions)) return p;
  // Not on an ordinary user's PATH on Debian.
  for (const char* p : {"/usr/sbin/dmidecode", "/sbin/dmidecode"}) {
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) continue;
    if (auto taken = companions.admit(p)) return taken;
  }
  return std::nullopt;
}

// SMBIOS writes dates as MM/DD/YYYY; the record keeps yyyy-MM-dd.
std::optional<std::string> iso_date(const std::optional<std::string>& mdy) {
  if (!mdy) return std::nullopt;
  const auto parts = common::split(common::trim(*mdy), '/');
  if (parts.size() != 3) return std::nullopt;
  const auto m = common::parse_int(parts[0]), d = common::parse_int(parts[1]),
             y = common::parse_int(parts[2]);
  if (!m || !d || !y || *m < 1 || *m > 12 || *d < 1 || *d > 31) return std::nullopt;
  const std::int64_t year = *y < 100 ? 1900 + *y + (*y < 70 ? 100 : 0) : *y;
  if (year < 1 || year > 9999) return std::nullopt;
  return fmt::format("{:04d}-{:02d}-{:02d}", year, *m, *d);
}

}  // namespace

CpuInfo read_cpu_linux(const LinuxRoots& roots) {
  const auto text = platform::read_file(roots.proc / "cpuinfo");
  if (!text) return {};
  std::vector<Block> cpus;
  for (auto& b : cpuinfo_blocks(*text)) {
    if (b.count("processor")) cpus.push_back(std::move(b));
  }
  if (cpus.empty()) return {};
  const Block& first = cpus.front();

  // Only the first processor package is described, as on Windows.
  const auto package = first.find("physical id");
  int in_package = 0;
  std::vector<std::string> ids;  // processor numbers, as /sys names their folders
  std::set<std::string> core_ids;
  for (const auto& b : cpus) {
    const auto p = b.find("physical id");
    if (package != first.end() && (p == b.end() || p->second != package->second)) continue;
    ++in_package;
    if (const auto n = common::parse_int(b.at("processor")); n && *n >= 0) {
      ids.push_back(std::to_string(*n));
    }
    if (const auto c = b.find("core id"); c != b.end()) core_ids.insert(c->second);
  }

  CpuInfo v;
  v.name = value_or_nd(first, "model name");
  v.manufacturer = value_or_nd(first, "vendor_id");
  // Per package, as Windows counts: the CPU's own figures when it gives them, which also hold
  // when the listing shows only part of the processors.
  auto field_int = [&](const char* key) -> std::optional<int> {
    const auto it = first.find(key);
    if (it == first.end()) return std::nullopt;
    const auto n = common::parse_int(it->second);
    if (!n || *n <= 0 || *n > 1000000) return std::nullopt;
    return static_cast<int>(*n);
  };
  v.logical = field_int("siblings").value_or(in_package);
  v.cores = field_int("cpu cores")
                .value_or(core_ids.empty() ? v.logical : static_cast<int>(core_ids.size()));
  const fs::path cpu_root = roots.sys / "devices/system/cpu";
  const fs::path freq =
      cpu_root / ("cpu" + (ids.empty() ? std::string("0") : ids.front())) / "cpufreq";
  v.max_clock_mhz = read_number(freq / "cpuinfo_max_freq").value_or(0) / 1000.0;
  if (const auto cur = read_number(freq / "scaling_cur_freq")) {
    v.current_clock_mhz = *cur / 1000.0;
  } else if (const auto mhz = first.find("cpu MHz"); mhz != first.end()) {
    v.current_clock_mhz = common::parse_number(mhz->second).value_or(0);
  }
  std::tie(v.l2_cache_kb, v.l3_cache_kb) = cache_totals(cpu_root, ids);
  v.architecture = architecture_name(architecture_code(first));
  v.virtualization =
      has_flag(first, "flags", "vmx") || has_flag(first, "flags", "svm") ? "Sim" : "Não";
  return v;
}

RamSummary ram_from_dmidecode(std::string_view text) {
  RamSummary s;
  double bytes_total = 0;
  int slots = 0;
  for (const auto& r : dmi_records(text)) {
    if (r.type == 16) {
      // Summed as reals and clamped: arrays that each claim billions of slots overflow no count.
      slots = to_int(slots + std::max(0.0, leading_number(dmi_value(r, "Number Of Devices"))));
      continue;
    }
    if (r.type != 17) continue;
    const auto bytes = module_bytes(dmi_value(r, "Size"));
    if (!bytes) continue;  // an empty slot
    RamModule m;
    m.slot = dmi_text(r, "Locator");
    m.bank = dmi_text(r, "Bank Locator");
    m.manufacturer = dmi_text(r, "Manufacturer");
    m.part_number = dmi_text(r, "Part Number");
    m.serial = dmi_text(r, "Serial Number");
    bytes_total += *bytes;
    m.capacity_gb = *bytes / kGiB;
    m.speed_mhz = to_int(leading_number(dmi_value(r, "Speed")));
    auto configured = dmi_value(r, "Configured Memory Speed");
    if (!configured) configured = dmi_value(r, "Configured Clock Speed");
    m.configured_mhz = to_int(leading_number(configured));
    const auto form = form_factor_code(dmi_value(r, "Form Factor"));
    m.form_factor = form_factor_text(form);
    m.memory_type = memory_type_text(memory_type_code(dmi_value(r, "Type")), form);
    m.voltage_mv = to_int(std::round(leading_number(dmi_value(r, "Configured Voltage")) * 1000));
    m.data_width = to_int(leading_number(dmi_value(r, "Data Width")));
    s.modules.push_back(std::move(m));
  }
  s.total_gb = bytes_total / kGiB;
  s.slots_used = static_cast<int>(s.modules.size());
  s.slots_total = slots > 0 ? slots : s.slots_used;
  return s;
}

RamSummary read_ram_linux(const platform::Runner& run,
                          const platform::CompanionPolicy& companions) {
  RamSummary ram;
  if (const auto exe = dmidecode_program(companions)) {
    platform::RunOptions opts;
    opts.timeout = std::chrono::seconds(12);
    const auto res = run({exe->string(), "-t", "16,17"}, opts);
    if (res.status == platform::RunResult::Status::exited) {
      ram = ram_from_dmidecode(common::decode_output(res.out));
    }
  }
  if (ram.modules.empty() && !companions.elevated) ram.modules_unavailable = "requer root";
  return ram;
}

GpuInfo read_gpu_adapter_linux(const LinuxRoots& roots) {
  std::vector<fs::path> devices;
  std::error_code ec;
  for (fs::directory_iterator it(roots.sys / "bus/pci/devices", ec), end; !ec && it != end;
       it.increment(ec)) {
    devices.push_back(it->path());
  }
  std::sort(devices.begin(), devices.end());

  std::optional<fs::path> best;
  double best_vram = -1;
  for (const auto& dev : devices) {
    const auto cls = read_line(dev / "class");
    if (!cls) continue;
    const auto code = std::strtoul(cls->c_str(), nullptr, 16);
    if ((code >> 16) != 0x03) continue;  // not a display controller
    // Only some drivers tell the VRAM size; those without count as 0.
    const double vram = read_number(dev / "mem_info_vram_total").value_or(0);
    if (vram > best_vram) {
      best = dev;
      best_vram = vram;
    }
  }
  GpuInfo g;
  if (!best) return g;
  const auto vendor = std::strtoul(read_line(*best / "vendor").value_or("0").c_str(), nullptr, 16);
  switch (vendor) {
    case 0x10de:
      g.vendor = "NVIDIA";
      break;
    case 0x1002:
      g.vendor = "Advanced Micro Devices, Inc.";
      break;
    case 0x8086:
      g.vendor = "Intel Corporation";
      break;
    default:
      break;
  }
  std::error_code lec;
  const fs::path driver = fs::read_symlink(*best / "driver", lec);
  if (!lec && !driver.filename().empty()) {
    const std::string module = driver.filename().string();
    const auto version = read_line(roots.sys / "module" / module / "version");
    g.driver = version && !common::trim(*version).empty() ? common::trim(*version) : module;
  }
  g.vram_mb = best_vram > 0 ? best_vram / 1048576.0 : 0;
  return g;
}

common::Json read_board_linux(const LinuxRoots& roots) {
  const fs::path dmi = roots.sys / "class/dmi/id";
  std::error_code ec;
  if (!fs::is_directory(dmi, ec)) return nullptr;
  auto field = [&](const char* file) -> Json {
    // The serial numbers and the UUID are readable by root only.
    auto line = read_line(dmi / file);
    return line ? Json(*line) : Json(nullptr);
  };
  const auto product_serial = field("product_serial");
  const auto date = iso_date(read_line(dmi / "bios_date"));
  return Json{{"Manufacturer", field("board_vendor")},
              {"Product", field("board_name")},
              {"Version", field("board_version")},
              {"SerialNumber", field("board_serial")},
              {"BIOSManufacturer", field("bios_vendor")},
              {"BIOSVersion", field("bios_version")},
              {"BIOSSerial", product_serial},
              {"BIOSDate", date ? Json(*date) : Json(nullptr)},
              {"SystemModel", field("product_name")},
              {"SystemManufacturer", field("sys_vendor")},
              {"SystemSKU", field("product_sku")},
              {"CSPName", field("product_name")},
              {"CSPVersion", field("product_version")},
              {"CSPIdentifyingNumber", product_serial},
              {"CSPUUID", field("product_uuid")},
              {"EnclosureSerial", field("chassis_serial")},
              {"AssetTag", field("chassis_asset_tag")},
              {"ChassisTypes", field("chassis_type")}};
}

}  // namespace orvo::inventory
