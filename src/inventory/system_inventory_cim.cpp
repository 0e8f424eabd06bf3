// The Windows side of the inventory: CIM queries through hidden PowerShell, their JSON turned
// into the records here so that the parsing runs (and is tested) on every platform.
#include <chrono>
#include <cmath>

#include "common/json.h"
#include "common/text.h"
#include "inventory/system_inventory.h"
#include "platform/powershell.h"

namespace orvo::inventory {
namespace {

using common::Json;

constexpr std::chrono::seconds kQueryTimeout{12};
constexpr double kGiB = 1073741824.0;

// Missing and empty texts are "N/D"; a text of blanks only is kept, trimmed to empty, so a part
// number the firmware left blank reads as blank rather than unknown.
std::string text_or_nd(const Json& row, const char* key) {
  const auto s = common::get_string(row, key);
  if (!s || s->empty()) return std::string(kNd);
  return common::trim(*s);
}

// CIM numbers arrive as JSON numbers; a number written as text is accepted as well.
std::optional<double> number_of(const Json& row, const char* key) {
  return common::number_or_numeric_text(common::member_or_null(row, key));
}

std::optional<std::int64_t> code_of(const Json& row, const char* key) {
  const auto n = number_of(row, key);
  if (!n || std::fabs(*n) > 9e15) return std::nullopt;
  return static_cast<std::int64_t>(*n);
}

int whole_of(const Json& row, const char* key) {
  const auto n = number_of(row, key);
  if (!n || std::fabs(*n) >= 2147483647.0) return 0;
  return static_cast<int>(*n);
}

}  // namespace

std::vector<common::Json> cim_rows(const platform::Runner& run, std::string_view script) {
  platform::RunOptions opts;
  opts.timeout = kQueryTimeout;
  const auto res = run(platform::powershell_argv(script), opts);
  if (res.status != platform::RunResult::Status::exited) return {};
  const std::string text = common::trim(common::decode_output(res.out));
  if (text.empty()) return {};
  auto parsed = common::parse_json(text);
  if (!parsed) return {};
  if (parsed->is_array()) return std::vector<Json>(parsed->begin(), parsed->end());
  return {std::move(*parsed)};
}

CpuInfo cpu_from_cim(const std::vector<common::Json>& rows) {
  if (rows.empty()) return {};
  const Json& r = rows.front();  // a second processor package is not read
  CpuInfo v;
  v.name = text_or_nd(r, "Name");
  v.manufacturer = text_or_nd(r, "Manufacturer");
  v.cores = whole_of(r, "NumberOfCores");
  v.logical = whole_of(r, "NumberOfLogicalProcessors");
  v.max_clock_mhz = number_of(r, "MaxClockSpeed").value_or(0);
  v.current_clock_mhz = number_of(r, "CurrentClockSpeed").value_or(0);
  v.l2_cache_kb = whole_of(r, "L2CacheSize");
  v.l3_cache_kb = whole_of(r, "L3CacheSize");
  v.socket = text_or_nd(r, "SocketDesignation");
  v.architecture = architecture_name(code_of(r, "Architecture"));
  v.virtualization =
      common::get_bool(r, "VirtualizationFirmwareEnabled").value_or(false) ? "Sim" : "Não";
  return v;
}

RamSummary ram_from_cim(const std::vector<common::Json>& modules,
                        const std::vector<common::Json>& arrays) {
  RamSummary s;
  double bytes_total = 0;
  for (const Json& r : modules) {
    RamModule m;
    m.slot = text_or_nd(r, "DeviceLocator");
    m.bank = text_or_nd(r, "BankLabel");
    m.manufacturer = text_or_nd(r, "Manufacturer");
    m.part_number = text_or_nd(r, "PartNumber");
    m.serial = text_or_nd(r, "SerialNumber");
    const double bytes = number_of(r, "Capacity").value_or(0);
    bytes_total += bytes;
    m.capacity_gb = bytes / kGiB;
    m.speed_mhz = whole_of(r, "Speed");
    m.configured_mhz = whole_of(r, "ConfiguredClockSpeed");
    const auto form = code_of(r, "FormFactor");
    m.form_factor = form_factor_text(form);
    m.memory_type = memory_type_text(code_of(r, "SMBIOSMemoryType"), form);
    m.voltage_mv = whole_of(r, "ConfiguredVoltage");
    m.data_width = whole_of(r, "DataWidth");
    s.modules.push_back(std::move(m));
  }
  s.total_gb = bytes_total / kGiB;
  s.slots_used = static_cast<int>(s.modules.size());
  // Boards with one memory array per processor list their slots in several arrays.
  int slots = 0;
  for (const Json& a : arrays) slots += std::max(0, whole_of(a, "MemoryDevices"));
  s.slots_total = slots > 0 ? slots : s.slots_used;
  return s;
}

GpuInfo gpu_adapter_from_cim(const std::vector<common::Json>& rows) {
  const Json* best = nullptr;
  double best_ram = 0;
  for (const Json& r : rows) {
    const double ram = number_of(r, "AdapterRAM").value_or(0);
    if (ram > best_ram) {  // strictly larger: the first of equals stays
      best = &r;
      best_ram = ram;
    }
  }
  GpuInfo g;
  if (!best) return g;
  g.name = text_or_nd(*best, "Name");
  g.vendor = text_or_nd(*best, "AdapterCompatibility");
  g.driver = text_or_nd(*best, "DriverVersion");
  g.vram_mb = best_ram / 1048576.0;
  return g;
}

CpuInfo read_cpu_cim(const platform::Runner& run) {
  return cpu_from_cim(cim_rows(run, kCpuScript));
}

RamSummary read_ram_cim(const platform::Runner& run) {
  return ram_from_cim(cim_rows(run, kMemoryScript), cim_rows(run, kMemoryArrayScript));
}

GpuInfo read_gpu_adapter_cim(const platform::Runner& run) {
  return gpu_adapter_from_cim(cim_rows(run, kVideoScript));
}

common::Json read_board_cim(const platform::Runner& run) {
  auto rows = cim_rows(run, kBoardScript);
  if (rows.empty()) return nullptr;
  return std::move(rows.front());
}

}  // namespace orvo::inventory
