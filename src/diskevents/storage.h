// The drive inventory: one StorageDevice per physical drive, merged from the system's own view
// of its disks (the PowerShell Storage cmdlets on Windows, /sys/block on Linux), the NVMe health
// log and smartctl's JSON reports; plus the support routines the SMART, self-test and benchmark
// modules share. Nothing keeps state between calls; every call blocks (child processes run for
// seconds), so callers run them on background threads, several at once if they like.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "diskevents/nvme_win_ioctl.h"
#include "diskevents/records/loose_json.h"
#include "diskevents/records/storage_device.h"
#include "platform/companion.h"
#include "platform/powershell.h"
#include "platform/process.h"
#include "runtime/portable_assets.h"

namespace orvo::diskevents {

inline constexpr std::string_view kSourcePowerShell = "PowerShell Get-PhysicalDisk/Get-Disk";
inline constexpr std::string_view kSourceSmartctl = "smartctl";
inline constexpr std::string_view kSourceWindowsNvmeIoctl = "Windows NVMe IOCTL (Health Log 02h)";
// The Linux counterparts of the system view and of the NVMe log.
inline constexpr std::string_view kSourceSysfs = "Linux sysfs /sys/block";
inline constexpr std::string_view kSourceLinuxNvmeIoctl = "Linux NVMe ioctl (Health Log 02h)";

// Every drive of the machine; never throws, a failing source contributes nothing.
std::vector<StorageDevice> list_storage_devices();

// Records as dictionaries in field order. The Json form copies objects and drops anything else;
// the form without arguments takes the inventory first.
std::vector<common::Json> devices_as_dicts(const std::vector<StorageDevice>& devices);
std::vector<common::Json> devices_as_dicts(const common::Json& items);
std::vector<common::Json> devices_as_dicts();

// The drive treated as the primary SSD: the first NVMe drive (any drive when there is none)
// with a temperature or a health figure, else the first of them; absent for no drives.
std::optional<common::Json> pick_primary_nvme(const std::vector<common::Json>& rows);
std::optional<common::Json> pick_primary_nvme(const std::vector<StorageDevice>& devices);

// A companion file under the tool search roots: the first existing one, else the path under the
// first root.
std::filesystem::path resource_path(const std::filesystem::path& relative,
                                    runtime::ToolLocator& tools = runtime::tools());

namespace detail {

using common::Json;
using DiskIndices = std::vector<std::optional<std::int64_t>>;

// ---- Child processes and their output.
struct RunOptions {
  std::chrono::milliseconds timeout{12000};
  platform::Runner runner = platform::default_runner();
};
// Runs the command hidden, output decoded as UTF-8 with bad bytes replaced, any exit status
// accepted; absent when it cannot start or ran past the time-out (it is killed then).
std::optional<platform::RunResult> run(const std::vector<std::string>& command,
                                       const RunOptions& options);
// One JSON value starting at the first "{" (else the first "["), trailing text ignored.
std::optional<Json> load_json(std::string_view text);

// Serial compared across sources: trimmed and lower-cased; absent gives "".
std::string normalized_serial(const std::optional<std::string>& serial);

// ---- Rules shared with the SMART log, self-test and benchmark modules.
// "usb", "uas" or "removable" in any of the texts.
bool is_usb_bus(const std::optional<std::string>& protocol,
                const std::optional<std::string>& interface_,
                const std::optional<std::string>& bus = std::nullopt);
// smartctl device types of USB bridges ("usbjmicron", "sntasmedia", ...): health read through
// them is the bridge's word, not the drive's.
bool is_usb_bridge_type(std::string_view smartctl_type);
// The device type a smartctl report says it used (its device.type), when spelt as smartctl's
// own types are.
std::optional<std::string> smartctl_type_of(const Json& device);
// Disk number of a device name. A fallback that is an integer wins. Windows names follow the
// Windows disk numbers; Linux kernel names get disjoint ranges per family (sd: 0.., nvme:
// 1000.., vd: 2000.., mmcblk: 3000..) so that /dev/sda and /dev/nvme0 never share a number.
std::optional<std::int64_t> device_index(std::string_view device, const Json& fallback = nullptr,
                                         bool windows = platform::kIsWindows);
std::optional<std::int64_t> linux_disk_index(std::string_view device);
// Celsius from a reading: 200 and above is Kelvin; outside -40..150 °C is no reading.
std::optional<double> normalize_temperature_c(const Json& value);

// ---- smartctl.
using AttributeTable = std::map<std::int64_t, const Json*>;  // points into the report
AttributeTable attribute_table(const Json& report);
std::optional<std::int64_t> attribute_raw(const AttributeTable& attributes,
                                          std::initializer_list<std::int64_t> ids);
StorageDevice smartctl_device(const Json& report, const std::string& requested,
                              bool windows = platform::kIsWindows);

struct SmartctlOptions {
  bool windows = platform::kIsWindows;  // Windows adds the per-disk candidate names
  RunOptions run;
};
// The first smartctl of the program's own folders, PATH and the smartmontools install folders
// that the policy lets this process start.
std::optional<std::filesystem::path> smartctl_path(
    runtime::ToolLocator& tools = runtime::tools(),
    const platform::CompanionPolicy& companions = platform::CompanionPolicy::process());
std::vector<StorageDevice> list_from_smartctl(const std::filesystem::path& executable,
                                              const DiskIndices& disk_indices = {},
                                              const SmartctlOptions& options = {});

// ---- The system's view of its disks.
// The Get-PhysicalDisk / Get-Disk query, scripts/storage_scan.ps1 embedded at build time.
extern const std::string_view POWERSHELL_SCRIPT;
std::vector<StorageDevice> list_from_powershell(
    const platform::Runner& runner = platform::default_runner());
std::vector<StorageDevice> list_from_sysfs(const std::filesystem::path& sys_root = "/sys");

// ---- NVMe health log rows.
// Named \\.\PhysicalDrive{n} on Windows, after its controller /dev/nvme{N} on Linux.
StorageDevice device_from_health_log(const NvmeHealthLog& log, bool windows = platform::kIsWindows);
std::vector<StorageDevice> list_from_windows_nvme_ioctl(const DiskIndices& disk_indices);

// ---- Merging.
std::vector<StorageDevice> merge_storage_lists(const std::vector<StorageDevice>& primary,
                                               const std::vector<StorageDevice>& fallback);
bool source_has_real_nvme_smart(std::string_view source);
bool is_nvme_row(const StorageDevice& d);

// The inventory's sources, apart so that its merge order can be exercised on its own.
struct InventorySources {
  std::function<std::vector<StorageDevice>()> system_list;
  std::function<std::vector<StorageDevice>(const DiskIndices&)> nvme_health;
  std::function<std::optional<std::filesystem::path>()> smartctl_path;
  std::function<std::vector<StorageDevice>(const std::filesystem::path&, const DiskIndices&)>
      smartctl_list;
  // Linux without root: smartctl opens no drive, and rows without its figures say so.
  bool smart_needs_root = false;
};
InventorySources default_sources();
std::vector<StorageDevice> build_inventory(const InventorySources& sources);

}  // namespace detail
}  // namespace orvo::diskevents
