/*
 * Collects the processor, memory, graphics and motherboard records and converts them to and from
 * JSON. Each read_ function picks the CIM or the Linux source by platform, then passes the raw
 * answer to a second step that needs no system access: with_system_threads, with_system_total,
 * compose_gpu or motherboard_from_board. The code-to-text functions share the tables at the top.
 * Writers and readers of the JSON forms are tied together by their key names, so a key must be
 * changed on both sides at once.
 */
#include "inventory/system_inventory.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <thread>

#include "common/text.h"
#include "inventory/gpu_bus_width.h"
#include "inventory/machine_identity.h"
#include "inventory/system_fallbacks.h"
#include "platform/opencl.h"
#include "platform/powershell.h"

namespace orvo::inventory {
namespace {

using common::Json;

// One numeric code and its display name, used by both lookup tables below.
struct FormFactor {
  std::int64_t code;
  std::string_view name;
};

// One table serves CIM form factors and SMBIOS memory types; its rows from 21 on name memory
// types, the rows below them packages.
constexpr std::array<FormFactor, 33> FORM_FACTORS = {{
    {0, "Desconhecido"}, {1, "Outro"},  {2, "SIP"},   {3, "DIP"},   {4, "ZIP"},   {5, "SOJ"},
    {6, "Proprietário"}, {7, "SIMM"},   {8, "DIMM"},  {9, "TSOP"},  {10, "PGA"},  {11, "RIMM"},
    {12, "SODIMM"},      {13, "SRIMM"}, {14, "SMD"},  {15, "SSMP"}, {16, "QFP"},  {17, "TQFP"},
    {18, "SOIC"},        {19, "LCC"},   {20, "PLCC"}, {21, "DDR2"}, {22, "DDR3"}, {23, "FBDIMM"},
    {24, "DDR3"},        {26, "DDR4"},  {34, "DDR5"},
}};
// Rows of the table that exist only as memory types (21 and up) and those SMBIOS reserves.
constexpr std::int64_t kFirstMemoryTypeRow = 21;
// The shared table has names for these codes, but memory_type_text must not use them for an SMBIOS
// type.
constexpr std::array<std::int64_t, 3> kSmbiosReserved = {21, 22, 23};
// The SMBIOS memory types whose codes the table gives to packages.
constexpr std::array<FormFactor, 3> EARLY_MEMORY_TYPES = {{
    {18, "DDR"},
    {19, "DDR2"},
    {20, "DDR2 FB-DIMM"},
}};

}  // namespace

// ---- JSON forms ----------------------------------------------------------------------------

common::Json to_json(const CpuInfo& v) {
  // The keys are the ones cpu_from_json reads; a key renamed here alone would come back as the
  // member's default.
  return Json{{"name", v.name},
              {"manufacturer", v.manufacturer},
              {"cores", v.cores},
              {"logical", v.logical},
              {"max_clock_mhz", v.max_clock_mhz},
              {"current_clock_mhz", v.current_clock_mhz},
              {"l2_cache_kb", v.l2_cache_kb},
              {"l3_cache_kb", v.l3_cache_kb},
              {"socket", v.socket},
              {"architecture", v.architecture},
              {"virtualization", v.virtualization}};
}

common::Json to_json(const RamModule& v) {
  return Json{{"slot", v.slot},
              {"bank", v.bank},
              {"manufacturer", v.manufacturer},
              {"part_number", v.part_number},
              {"serial", v.serial},
              {"capacity_gb", v.capacity_gb},
              {"speed_mhz", v.speed_mhz},
              {"configured_mhz", v.configured_mhz},
              {"form_factor", v.form_factor},
              {"memory_type", v.memory_type},
              {"voltage_mv", v.voltage_mv},
              {"data_width", v.data_width}};
}

common::Json to_json(const RamSummary& v) {
  Json modules = Json::array();
  for (const auto& m : v.modules) modules.push_back(to_json(m));
  Json j{{"total_gb", v.total_gb},
         {"slots_total", v.slots_total},
         {"slots_used", v.slots_used},
         {"modules", std::move(modules)}};
  // The key is written only when a reason exists, so its absence reads back as no reason.
  if (v.modules_unavailable) j["modules_unavailable"] = *v.modules_unavailable;
  return j;
}

common::Json to_json(const GpuInfo& v) {
  return Json{{"name", v.name},
              {"vendor", v.vendor},
              {"driver", v.driver},
              {"vram_mb", v.vram_mb},
              {"bus_width", v.bus_width},
              {"pci_bus", v.pci_bus},
              {"cuda_cores", v.cuda_cores},
              {"opencl_units", v.opencl_units},
              {"opencl_version", v.opencl_version},
              {"temperature_c", common::opt(v.temperature_c)},
              {"power_w", common::opt(v.power_w)}};
}

common::Json to_json(const MotherboardInfo& v) {
  return Json{{"manufacturer", v.manufacturer},
              {"product", v.product},
              {"version", v.version},
              {"serial", v.serial},
              {"bios_vendor", v.bios_vendor},
              {"bios_version", v.bios_version},
              {"bios_date", v.bios_date},
              {"system_model", v.system_model},
              {"system_manufacturer", v.system_manufacturer},
              {"chassis", v.chassis}};
}

namespace {

// Leaves `out` untouched when the key is missing or not text, so the caller's default survives.
// The two number helpers below keep the same rule.
void read_text(const Json& j, const char* key, std::string& out) {
  if (auto s = common::get_string(j, key)) out = *s;
}
void read_number(const Json& j, const char* key, double& out) {
  // NaN and infinity are refused, so the clocks and sizes read through here stay finite.
  if (auto n = common::get_number(j, key); n && std::isfinite(*n)) out = *n;
}
// Every value an int member can hold reads back, so a record survives its own JSON form.
void read_whole(const Json& j, const char* key, int& out) {
  // A double holds both int limits exactly, so the limits themselves are accepted. The test also
  // fails for NaN, which keeps the cast within defined behaviour; a fraction is cut toward zero,
  // so 3.9 reads 3.
  constexpr double lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
  if (auto n = common::get_number(j, key); n && *n >= lo && *n <= hi) {
    out = static_cast<int>(*n);
  }
}

}  // namespace

CpuInfo cpu_from_json(const common::Json& j) {
  // Starts from the struct's defaults and overwrites what can be read, as do the readers of the
  // other records. A partial or damaged object therefore still gives a usable record.
  CpuInfo v;
  read_text(j, "name", v.name);
  read_text(j, "manufacturer", v.manufacturer);
  read_whole(j, "cores", v.cores);
  read_whole(j, "logical", v.logical);
  read_number(j, "max_clock_mhz", v.max_clock_mhz);
  read_number(j, "current_clock_mhz", v.current_clock_mhz);
  read_whole(j, "l2_cache_kb", v.l2_cache_kb);
  read_whole(j, "l3_cache_kb", v.l3_cache_kb);
  read_text(j, "socket", v.socket);
  read_text(j, "architecture", v.architecture);
  read_text(j, "virtualization", v.virtualization);
  return v;
}

RamModule ram_module_from_json(const common::Json& j) {
  RamModule v;
  read_text(j, "slot", v.slot);
  read_text(j, "bank", v.bank);
  read_text(j, "manufacturer", v.manufacturer);
  read_text(j, "part_number", v.part_number);
  read_text(j, "serial", v.serial);
  read_number(j, "capacity_gb", v.capacity_gb);
  read_whole(j, "speed_mhz", v.speed_mhz);
  read_whole(j, "configured_mhz", v.configured_mhz);
  read_text(j, "form_factor", v.form_factor);
  read_text(j, "memory_type", v.memory_type);
  read_whole(j, "voltage_mv", v.voltage_mv);
  read_whole(j, "data_width", v.data_width);
  return v;
}

RamSummary ram_summary_from_json(const common::Json& j) {
  RamSummary v;
  read_number(j, "total_gb", v.total_gb);
  read_whole(j, "slots_total", v.slots_total);
  read_whole(j, "slots_used", v.slots_used);
  if (const Json* mods = common::get_array(j, "modules")) {
    for (const auto& m : *mods) {
      // Entries that are not objects are dropped instead of becoming modules with default fields.
      if (m.is_object()) v.modules.push_back(ram_module_from_json(m));
    }
  }
  // Assigned directly, because for an optional the missing value is itself the answer.
  v.modules_unavailable = common::get_string(j, "modules_unavailable");
  return v;
}

GpuInfo gpu_from_json(const common::Json& j) {
  GpuInfo v;
  read_text(j, "name", v.name);
  read_text(j, "vendor", v.vendor);
  read_text(j, "driver", v.driver);
  read_number(j, "vram_mb", v.vram_mb);
  read_whole(j, "bus_width", v.bus_width);
  read_text(j, "pci_bus", v.pci_bus);
  read_whole(j, "cuda_cores", v.cuda_cores);
  read_whole(j, "opencl_units", v.opencl_units);
  read_text(j, "opencl_version", v.opencl_version);
  // Temperature and power are optional, so a missing reading stays absent and is not confused with
  // a measured 0.
  v.temperature_c = common::get_number(j, "temperature_c");
  v.power_w = common::get_number(j, "power_w");
  return v;
}

MotherboardInfo motherboard_from_json(const common::Json& j) {
  MotherboardInfo v;
  read_text(j, "manufacturer", v.manufacturer);
  read_text(j, "product", v.product);
  read_text(j, "version", v.version);
  read_text(j, "serial", v.serial);
  read_text(j, "bios_vendor", v.bios_vendor);
  read_text(j, "bios_version", v.bios_version);
  read_text(j, "bios_date", v.bios_date);
  read_text(j, "system_model", v.system_model);
  read_text(j, "system_manufacturer", v.system_manufacturer);
  read_text(j, "chassis", v.chassis);
  return v;
}

// ---- Readers -------------------------------------------------------------------------------

// The readers never throw: whatever goes wrong leaves the fields at their defaults.
CpuInfo with_system_threads(CpuInfo cpu, unsigned os_logical) {
  // A count from the source wins; only zero or less is replaced. With 0 read and 16 from the
  // system the result is 16, and with 0 from both it stays 0.
  if (cpu.logical <= 0) cpu.logical = static_cast<int>(os_logical);
  return cpu;
}

CpuInfo read_cpu() try {
  // Without the management service (or its answer) the system still knows its processors.
  const unsigned os_logical = std::thread::hardware_concurrency();
  // Outside a template both branches of `if constexpr` are still compiled, so the CIM and the
  // Linux readers must be declared on each platform.
  if constexpr (platform::kIsWindows) {
    return with_system_threads(inventory::read_cpu_cim(platform::default_runner()), os_logical);
  }
  return with_system_threads(inventory::read_cpu_linux({}), os_logical);
} catch (const std::exception&) {
  // The locals of the try block are out of scope here, so the count is asked again; the other
  // fields stay at their defaults.
  return with_system_threads({}, std::thread::hardware_concurrency());
}

RamSummary with_system_total(RamSummary ram, const std::optional<platform::MemoryStatus>& os) {
  // Either a module or a total above zero is enough to leave the summary alone, so a figure from
  // the firmware is not replaced by the system's.
  if (!ram.modules.empty() || ram.total_gb > 0) return ram;
  // The firmware's tables told nothing: the system's own total still says how much there is,
  // and the modules stay unknown.
  if (os && os->total_bytes > 0) {
    // Bytes are divided by 2^30, then scaled by 10 around the rounding to keep one decimal:
    // 16500000000 bytes is 15.367 and becomes 15.4.
    ram.total_gb = std::round(static_cast<double>(os->total_bytes) / (1u << 30) * 10) / 10;
  }
  // A reason already set by the reader is kept. The text is filled in even when the system gave no
  // total, so the missing modules are still explained.
  if (!ram.modules_unavailable)
    ram.modules_unavailable = "tabelas de memória do firmware ilegíveis";
  return ram;
}

RamSummary read_ram() try {
  RamSummary ram = platform::kIsWindows ? inventory::read_ram_cim(platform::default_runner())
                                        : inventory::read_ram_linux(platform::default_runner());
  return with_system_total(std::move(ram), platform::read_memory_status());
} catch (const std::exception&) {
  // An empty summary takes the same path as a reader that found nothing: the total comes from the
  // system and the reason is filled in.
  return with_system_total({}, platform::read_memory_status());
}

GpuInfo read_gpu_extended() try {
  // The adapter record is only the starting point; compose_gpu lays the OpenCL and NVIDIA figures
  // over it.
  GpuInfo adapter = platform::kIsWindows
                        ? inventory::read_gpu_adapter_cim(platform::default_runner())
                        : inventory::read_gpu_adapter_linux({});
  return inventory::compose_gpu(std::move(adapter), platform::list_opencl_devices().devices,
                                nvidia_metrics());
} catch (const std::exception&) {
  return {};
}

MotherboardInfo read_motherboard() try {
  // Both platforms deliver a JSON object with the same raw key names, so one function can
  // interpret either answer.
  const Json board = platform::kIsWindows ? inventory::read_board_cim(platform::default_runner())
                                          : inventory::read_board_linux({});
  return inventory::motherboard_from_board(board);
} catch (const std::exception&) {
  return {};
}

std::optional<std::string_view> form_factor_name(std::int64_t code) {
  // A plain search of the shared table, with no regard to whether a row names a package or a
  // memory type. The two text functions below apply that distinction before they use the name.
  for (const auto& row : FORM_FACTORS) {
    if (row.code == code) return row.name;
  }
  return std::nullopt;
}

std::string form_factor_text(std::optional<std::int64_t> code) {
  // An absent code is treated as 0 and reads "Desconhecido", while a code that is negative or has
  // no row gives kNd. So 12 reads "SODIMM", but 26 gives kNd although the table has a row for it.
  const std::int64_t c = code.value_or(0);
  // Rows from 21 on are memory types; as form factors those codes name other packages.
  if (c >= kFirstMemoryTypeRow) return std::string(kNd);
  return std::string(form_factor_name(c).value_or(kNd));
}

std::string memory_type_text(std::optional<std::int64_t> smbios_type,
                             std::optional<std::int64_t> form_factor) {
  // With no type stated the package is the best available answer: type 0 with form factor 12 reads
  // "SODIMM".
  if (!smbios_type || *smbios_type == 0) return form_factor_text(form_factor);
  const std::int64_t c = *smbios_type;
  // A type the firmware states but no table knows is not the module's package.
  if (c < 0) return std::string(kNd);
  // Must come before the shared table is considered, since 18 to 20 name packages there: type 19
  // is "DDR2" here.
  for (const auto& row : EARLY_MEMORY_TYPES) {
    if (row.code == c) return std::string(row.name);
  }
  const bool reserved =
      std::find(kSmbiosReserved.begin(), kSmbiosReserved.end(), c) != kSmbiosReserved.end();
  // Below 21 the table names packages, which say nothing about a memory type (SMBIOS 19 is
  // DDR2, not "LCC"); 21 to 23 are reserved codes.
  if (c >= kFirstMemoryTypeRow && !reserved) {
    if (auto name = form_factor_name(c)) return std::string(*name);
  }
  // A positive code without a usable name is shown as a number, so the information is not lost: 26
  // has already returned "DDR4", while the reserved 22 arrives here and reads "Tipo 22".
  return "Tipo " + std::to_string(c);
}

std::string architecture_name(std::optional<std::int64_t> code) {
  // An absent code becomes -1, which has no case and so takes the default, as does 9, the Windows
  // code for x64.
  switch (code.value_or(-1)) {
    case 0:
      return "x86";
    case 1:
      return "MIPS";
    case 2:
      return "Alpha";
    case 3:
      return "PowerPC";
    case 5:
      return "ARM";
    case 6:
      return "ia64";
    default:
      return "x64";
  }
}

void apply_opencl(GpuInfo& gpu, const platform::OpenClDevice* first) {
  // A null pointer means no OpenCL device was found, and the adapter's values stay as they are.
  if (!first) return;
  // OpenCL only fills a name that is still unknown; it does not replace the adapter's.
  if (gpu.name == kNd) gpu.name = common::trim(first->name);
  gpu.opencl_units = static_cast<int>(first->compute_units);
  // The OpenCL C version is preferred, with the device version as the fallback when it is empty.
  gpu.opencl_version = !first->opencl_c_version.empty() ? first->opencl_c_version : first->version;
  if (first->global_mem_bytes > 0) {
    // Bytes become megabytes and the larger figure wins. If the adapter says 4095 and OpenCL
    // reports 8589934592 bytes, the result is 8192; a smaller OpenCL figure changes nothing.
    gpu.vram_mb = std::max(gpu.vram_mb, static_cast<double>(first->global_mem_bytes) / 1048576.0);
  }
}

void apply_nvidia(GpuInfo& gpu, const GpuMetrics& m) {
  // Empty metrics must leave early, or the lines below would label another maker's card as NVIDIA.
  if (m.empty()) return;
  if (m.name) gpu.name = *m.name;
  gpu.vendor = "NVIDIA";
  // Replaces the earlier figure even when it is larger, unlike the OpenCL step; 8 GB becomes 8192
  // MB. A missing or zero total keeps what was there.
  if (m.memory_total_gb && *m.memory_total_gb != 0) gpu.vram_mb = *m.memory_total_gb * 1024.0;
  gpu.temperature_c = m.temperature;
  gpu.power_w = m.power;
}

GpuInfo compose_gpu(GpuInfo gpu, const std::vector<platform::OpenClDevice>& opencl_devices,
                    const GpuMetrics& nvidia) {
  // The order is a ranking. OpenCL fills gaps from its first device, then NVIDIA overrides the
  // name and the memory size. The bus width comes last because it is estimated from those two
  // final values; computed earlier it could belong to a name or size that is later replaced.
  apply_opencl(gpu, opencl_devices.empty() ? nullptr : &opencl_devices.front());
  apply_nvidia(gpu, nvidia);
  gpu.bus_width = estimate_bus_width(gpu.name, gpu.vram_mb);
  return gpu;
}

MotherboardInfo motherboard_from_board(const common::Json& board) {
  MotherboardInfo info;
  if (!board.is_object()) return info;
  // `raw` keeps the difference between a missing key and present text, which the resolve functions
  // receive as it is; `cleaned` reduces both a missing value and filler to an empty string, so the
  // maker's fallbacks can test for empty.
  auto raw = [&](const char* key) { return common::get_string(board, key); };
  auto cleaned = [&](const char* key) { return clean_field(raw(key), ""); };

  // The system's maker is preferred over the board's, and the one chosen fills both manufacturer
  // fields, so the two agree in this record.
  std::string maker = cleaned("SystemManufacturer");
  if (maker.empty()) maker = cleaned("Manufacturer");
  if (maker.empty()) maker = std::string(kNd);
  info.manufacturer = maker;
  info.system_manufacturer = maker;
  // Must be set before the model and the revision, since both are resolved with the BIOS version
  // as an input.
  info.bios_version = clean_field(raw("BIOSVersion"));
  info.system_model = resolve_model({.model = raw("SystemModel"),
                                     .product = raw("Product"),
                                     .system_sku = raw("SystemSKU"),
                                     .csp_name = raw("CSPName"),
                                     .csp_version = raw("CSPVersion"),
                                     .bios_version = info.bios_version,
                                     .manufacturer = maker});
  info.product = clean_field(raw("Product"));
  // The model is already resolved at this point and stands in for an unknown product.
  if (info.product.empty() || info.product == kNd) info.product = info.system_model;
  info.version =
      resolve_revision({raw("Version"), raw("CSPVersion")},
                       {.system_sku = raw("SystemSKU"), .bios_version = info.bios_version});
  // The order of the candidates matters: the board's own serial comes first, then the BIOS, system
  // and enclosure numbers and the asset tag, with the UUID at the end.
  info.serial = resolve_serial({raw("SerialNumber"), raw("BIOSSerial"), raw("CSPIdentifyingNumber"),
                                raw("EnclosureSerial"), raw("AssetTag"), raw("CSPUUID")});
  info.bios_vendor = clean_field(raw("BIOSManufacturer"));
  info.bios_date = clean_field(raw("BIOSDate"));
  info.chassis = clean_field(raw("ChassisTypes"));
  return info;
}

}  // namespace orvo::inventory
