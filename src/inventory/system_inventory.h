// The static hardware inventory: CPU, memory modules and slots, graphics adapter and motherboard,
// read once per process by the caller and kept. Text fields default to "N/D" and numbers to 0;
// the field names are also the keys of the run report's inventory objects. On Windows the
// readers ask CIM through hidden PowerShell queries; elsewhere they read /proc, /sys and
// dmidecode. Each reader is slow (seconds) and safe to call from any thread; none throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "inventory/nvidia_metrics.h"
#include "platform/companion.h"
#include "platform/process.h"

namespace orvo::platform {
struct OpenClDevice;
}

namespace orvo::inventory {

inline constexpr std::string_view kNd = "N/D";

struct CpuInfo {
  std::string name{kNd};
  std::string manufacturer{kNd};
  int cores = 0;
  int logical = 0;
  double max_clock_mhz = 0;
  double current_clock_mhz = 0;
  int l2_cache_kb = 0;
  int l3_cache_kb = 0;
  std::string socket{kNd};
  std::string architecture{kNd};
  std::string virtualization{kNd};  // "Sim" or "Não" once read
  bool operator==(const CpuInfo&) const = default;
};

struct RamModule {
  std::string slot{kNd};
  std::string bank{kNd};
  std::string manufacturer{kNd};
  std::string part_number{kNd};
  std::string serial{kNd};
  double capacity_gb = 0;  // bytes / 2^30, not rounded
  int speed_mhz = 0;
  int configured_mhz = 0;
  std::string form_factor{kNd};
  std::string memory_type{kNd};
  int voltage_mv = 0;
  int data_width = 0;
  bool operator==(const RamModule&) const = default;
};

struct RamSummary {
  double total_gb = 0;
  int slots_total = 0;
  int slots_used = 0;
  std::vector<RamModule> modules;
  // Why no module could be read, when the reason is known ("requer root"); written only when set.
  std::optional<std::string> modules_unavailable;
  bool operator==(const RamSummary&) const = default;
};

struct GpuInfo {
  std::string name{kNd};
  std::string vendor{kNd};
  std::string driver{kNd};
  double vram_mb = 0;
  int bus_width = 0;
  std::string pci_bus{kNd};  // never filled by the reader
  int cuda_cores = 0;        // never filled by the reader
  int opencl_units = 0;
  std::string opencl_version{kNd};
  std::optional<double> temperature_c;
  std::optional<double> power_w;
  bool operator==(const GpuInfo&) const = default;
};

struct MotherboardInfo {
  std::string manufacturer{kNd};
  std::string product{kNd};
  std::string version{kNd};
  std::string serial{kNd};
  std::string bios_vendor{kNd};
  std::string bios_version{kNd};
  std::string bios_date{kNd};
  std::string system_model{kNd};
  std::string system_manufacturer{kNd};
  std::string chassis{kNd};
  bool operator==(const MotherboardInfo&) const = default;
};

CpuInfo read_cpu();
RamSummary read_ram();
GpuInfo read_gpu_extended();
MotherboardInfo read_motherboard();

common::Json to_json(const CpuInfo& v);
common::Json to_json(const RamModule& v);
common::Json to_json(const RamSummary& v);
common::Json to_json(const GpuInfo& v);
common::Json to_json(const MotherboardInfo& v);
// Tolerant readers of the report's objects: wrong types and missing keys keep the defaults.
CpuInfo cpu_from_json(const common::Json& j);
RamModule ram_module_from_json(const common::Json& j);
RamSummary ram_summary_from_json(const common::Json& j);
GpuInfo gpu_from_json(const common::Json& j);
MotherboardInfo motherboard_from_json(const common::Json& j);

// The sources behind the readers, for callers that inject them (tests point them at fixtures).

// ---- Windows: CIM through PowerShell, 12 s per query -----------------------------------------

// Runs one query script; its JSON output as rows (a list gives its elements, any other value
// one row). No rows when the query fails, runs over time or prints no JSON.
std::vector<common::Json> cim_rows(const platform::Runner& run, std::string_view script);

// The query scripts, kept in scripts/ and compiled in by system_inventory.cmake; each prints its
// class's rows as JSON for cim_rows.
extern const std::string_view kCpuScript;
extern const std::string_view kMemoryScript;
extern const std::string_view kMemoryArrayScript;
extern const std::string_view kVideoScript;
extern const std::string_view kBoardScript;

CpuInfo cpu_from_cim(const std::vector<common::Json>& rows);
RamSummary ram_from_cim(const std::vector<common::Json>& modules,
                        const std::vector<common::Json>& arrays);
// The adapter with the largest AdapterRAM among those above 0.
GpuInfo gpu_adapter_from_cim(const std::vector<common::Json>& rows);

CpuInfo read_cpu_cim(const platform::Runner& run);
RamSummary read_ram_cim(const platform::Runner& run);
GpuInfo read_gpu_adapter_cim(const platform::Runner& run);
// The board object of the query (keys as the script names them), or null when it gave none.
common::Json read_board_cim(const platform::Runner& run);

// ---- Linux: /proc, /sys and dmidecode --------------------------------------------------------

struct LinuxRoots {
  std::filesystem::path proc = "/proc";
  std::filesystem::path sys = "/sys";
};

CpuInfo read_cpu_linux(const LinuxRoots& roots);
// Memory arrays and devices from the text of `dmidecode -t 16,17`.
RamSummary ram_from_dmidecode(std::string_view text);
// dmidecode reads the firmware tables only as root: an unelevated run says so in
// modules_unavailable. The program is taken where the policy lets this process start it.
RamSummary read_ram_linux(const platform::Runner& run, const platform::CompanionPolicy& companions =
                                                           platform::CompanionPolicy::process());
// The display adapter on the PCI bus with the most video memory the kernel reports, else the
// first one; name and VRAM stay unknown where the driver exposes none.
GpuInfo read_gpu_adapter_linux(const LinuxRoots& roots);
// The board object with the same keys as the Windows query, from /sys/class/dmi/id.
common::Json read_board_linux(const LinuxRoots& roots);

// ---- Shared -----------------------------------------------------------------------------------

// The module-type table for CIM form factors and SMBIOS memory types. A memory type of 0 or none
// is named by the form factor; a negative one (stated, but named by no table) is absent.
std::optional<std::string_view> form_factor_name(std::int64_t code);
std::string form_factor_text(std::optional<std::int64_t> code);
std::string memory_type_text(std::optional<std::int64_t> smbios_type,
                             std::optional<std::int64_t> form_factor);
std::string architecture_name(std::optional<std::int64_t> code);

// The GPU reader's steps after the adapter query: the first OpenCL device, then the NVIDIA
// metrics, then the bus width from the name and VRAM size they leave.
GpuInfo compose_gpu(GpuInfo adapter, const std::vector<platform::OpenClDevice>& opencl_devices,
                    const GpuMetrics& nvidia);
void apply_opencl(GpuInfo& gpu, const platform::OpenClDevice* first);  // null: no device
void apply_nvidia(GpuInfo& gpu, const GpuMetrics& metrics);

// The motherboard record from the board object.
MotherboardInfo motherboard_from_board(const common::Json& board);

}  // namespace orvo::inventory
