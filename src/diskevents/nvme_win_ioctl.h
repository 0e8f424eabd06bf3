// An NVMe drive's SMART / Health Information log page (log 02h), read straight from the storage
// driver with no outside program: a protocol-specific property query through DeviceIoControl on
// Windows, the NVMe admin-command ioctl on Linux. Page decoding and the Windows query buffer are
// portable code. No shared state: every call opens and closes its own handle, on any thread.
// This header needs only the standard library, so the Windows side can include it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace orvo::diskevents {

// The Windows SDK spells these as macros and enumerators, so ours carry a k prefix.
inline constexpr std::uint32_t kIoctlStorageQueryProperty = 0x2D1400;
inline constexpr std::uint32_t kFileShareRead = 1;
inline constexpr std::uint32_t kFileShareWrite = 2;
inline constexpr std::uint32_t kOpenExisting = 3;
inline constexpr std::uint32_t kStorageAdapterProtocolSpecificProperty = 49;
inline constexpr std::uint32_t kStorageDeviceProtocolSpecificProperty = 50;
inline constexpr std::uint32_t kProtocolTypeNvme = 3;
inline constexpr std::uint32_t kNvmeDataTypeLogPage = 2;
inline constexpr std::uint32_t kNvmeLogPageHealthInfo = 2;

inline constexpr std::size_t kHealthPageSize = 512;
inline constexpr std::size_t kQueryBufferSize = 4096;

// Linux has no physical disk numbers; the inventory gives NVMe controller /dev/nvme{N} the
// number kLinuxNvmeIndexBase + N so it never meets a SCSI disk's number.
inline constexpr int kLinuxNvmeIndexBase = 1000;
inline constexpr int kLinuxIndexFamilySize = 1000;

// One parsed log page. The 128-bit counters are carried as 64-bit values, saturated at the top
// (a drive would need to run for geological time to get there).
struct NvmeHealthLog {
  int disk_index = 0;
  int critical_warning = 0;
  std::optional<double> temperature_c;
  int available_spare = 0;
  int available_spare_threshold = 0;
  int percentage_used = 0;            // may exceed 100
  std::uint64_t data_units_read = 0;  // units of 1000 blocks of 512 bytes
  std::uint64_t data_units_written = 0;
  std::uint64_t power_cycles = 0;
  std::uint64_t power_on_hours = 0;
  std::uint64_t unsafe_shutdowns = 0;
  std::uint64_t media_errors = 0;
  std::uint64_t error_log_entries = 0;

  double wear_percent() const;
  double health_remaining_percent() const;
  bool smart_passed() const { return critical_warning == 0; }
  bool operator==(const NvmeHealthLog&) const = default;
};

// Windows' STORAGE_PROTOCOL_SPECIFIC_DATA, STORAGE_PROPERTY_QUERY's head and
// STORAGE_PROTOCOL_DATA_DESCRIPTOR, declared here so the layout is ours to check.
struct StorageProtocolSpecificData {
  std::uint32_t protocol_type;
  std::uint32_t data_type;
  std::uint32_t protocol_data_request_value;
  std::uint32_t protocol_data_request_sub_value;
  std::uint32_t protocol_data_offset;
  std::uint32_t protocol_data_length;
  std::uint32_t fixed_protocol_return_data;
  std::uint32_t protocol_data_request_sub_value2;
  std::uint32_t protocol_data_request_sub_value3;
  std::uint32_t protocol_data_request_sub_value4;
};
static_assert(sizeof(StorageProtocolSpecificData) == 40);

struct StoragePropertyQueryHead {
  std::uint32_t property_id;
  std::uint32_t query_type;  // followed by StorageProtocolSpecificData
};
static_assert(sizeof(StoragePropertyQueryHead) == 8);

struct StorageProtocolDataDescriptor {
  std::uint32_t version;
  std::uint32_t size;
  StorageProtocolSpecificData protocol_specific_data;
};
static_assert(sizeof(StorageProtocolDataDescriptor) == 48);
static_assert(offsetof(StorageProtocolDataDescriptor, protocol_specific_data) == 8);

using QueryBuffer = std::array<std::uint8_t, kQueryBufferSize>;
using HealthPage = std::vector<std::uint8_t>;

// The log of one disk; absent for a negative number, a missing or non-NVMe disk, or a driver
// that answers neither property. Never throws.
std::optional<NvmeHealthLog> read_nvme_health(int disk_index);

// Logs of the given disks (absent: the first eight disk numbers of this platform), absent
// entries dropped, each disk read once in order of first appearance, disks without a log left out.
std::vector<NvmeHealthLog> list_nvme_health(
    const std::optional<std::vector<std::optional<int>>>& disk_indices = std::nullopt);

namespace detail {

// Little-endian unsigned integer of up to 16 bytes, saturated to 64 bits.
std::uint64_t u128_le(std::span<const std::uint8_t> bytes);

std::optional<NvmeHealthLog> parse_health_log(int disk_index, std::span<const std::uint8_t> page);

// The 4096-byte property query for the health page, and the page found in the driver's answer.
QueryBuffer build_health_query(std::uint32_t property_id);
std::optional<HealthPage> health_page_from_answer(const QueryBuffer& answer);

// The Windows read order over an open disk: the adapter property, then the device property;
// query gives the page bytes of one property or nothing.
using PageQuery = std::function<std::optional<HealthPage>(std::uint32_t property_id)>;
std::optional<NvmeHealthLog> read_health_via(int disk_index, const PageQuery& query);

using HealthReader = std::function<std::optional<NvmeHealthLog>(int disk_index)>;
std::vector<NvmeHealthLog> list_nvme_health_via(
    const std::optional<std::vector<std::optional<int>>>& disk_indices, const HealthReader& read);

// The disk numbers read when the caller names none.
std::vector<std::optional<int>> default_nvme_indices();

// ---- The platform's side (posix/ and win32/).

// The disk number the first of those starts at: 0 on Windows, kLinuxNvmeIndexBase on Linux.
int first_nvme_disk_number();

// Linux: the health page of the NVMe controller device at `controller` (such as /dev/nvme0),
// through the admin-command ioctl. Absent when it cannot be opened or refuses the command, and
// always on Windows, which reaches its disks by number instead.
std::optional<HealthPage> read_linux_health_page(const std::filesystem::path& controller);

}  // namespace detail
}  // namespace orvo::diskevents
