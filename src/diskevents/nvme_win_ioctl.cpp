#include "diskevents/nvme_win_ioctl.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <set>

namespace orvo::diskevents {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the query buffer is laid out by copying little-endian words");

double clamp_percent(double v) { return std::clamp(v, 0.0, 100.0); }

// Offsets of the fields read from the page.
constexpr std::size_t kCriticalWarning = 0;
constexpr std::size_t kTemperature = 1;
constexpr std::size_t kAvailableSpare = 3;
constexpr std::size_t kSpareThreshold = 4;
constexpr std::size_t kPercentageUsed = 5;
constexpr std::size_t kDataUnitsRead = 32;
constexpr std::size_t kDataUnitsWritten = 48;
constexpr std::size_t kPowerCycles = 112;
constexpr std::size_t kPowerOnHours = 128;
constexpr std::size_t kUnsafeShutdowns = 144;
constexpr std::size_t kMediaErrors = 160;
constexpr std::size_t kErrorLogEntries = 176;
constexpr std::size_t kParsedBytes = 192;

}  // namespace

double NvmeHealthLog::wear_percent() const { return clamp_percent(percentage_used); }

double NvmeHealthLog::health_remaining_percent() const {
  return clamp_percent(100.0 - wear_percent());
}

namespace detail {

std::uint64_t u128_le(std::span<const std::uint8_t> bytes) {
  const std::size_t n = std::min<std::size_t>(bytes.size(), 16);
  for (std::size_t i = 8; i < n; ++i) {
    if (bytes[i] != 0) return std::numeric_limits<std::uint64_t>::max();
  }
  std::uint64_t v = 0;
  for (std::size_t i = std::min<std::size_t>(n, 8); i-- > 0;) v = (v << 8) | bytes[i];
  return v;
}

std::optional<NvmeHealthLog> parse_health_log(int disk_index, std::span<const std::uint8_t> page) {
  if (page.size() < kParsedBytes) return std::nullopt;
  // The composite temperature is Kelvin; some controllers put Celsius there, and values in
  // neither plausible band are no reading at all.
  const int kelvin = page[kTemperature] + 256 * page[kTemperature + 1];
  std::optional<double> temperature;
  if (kelvin >= 200 && kelvin <= 400) {
    temperature = static_cast<double>(kelvin - 273);
  } else if (kelvin >= 1 && kelvin <= 149) {
    temperature = static_cast<double>(kelvin);
  }
  if (std::all_of(page.begin(), page.begin() + kParsedBytes, [](std::uint8_t b) { return b == 0; }))
    return std::nullopt;
  auto counter = [&](std::size_t off) { return u128_le(page.subspan(off, 16)); };
  NvmeHealthLog log;
  log.disk_index = disk_index;
  log.critical_warning = page[kCriticalWarning];
  log.temperature_c = temperature;
  log.available_spare = page[kAvailableSpare];
  log.available_spare_threshold = page[kSpareThreshold];
  log.percentage_used = page[kPercentageUsed];
  log.data_units_read = counter(kDataUnitsRead);
  log.data_units_written = counter(kDataUnitsWritten);
  log.power_cycles = counter(kPowerCycles);
  log.power_on_hours = counter(kPowerOnHours);
  log.unsafe_shutdowns = counter(kUnsafeShutdowns);
  log.media_errors = counter(kMediaErrors);
  log.error_log_entries = counter(kErrorLogEntries);
  return log;
}

QueryBuffer build_health_query(std::uint32_t property_id) {
  QueryBuffer buf{};
  const StoragePropertyQueryHead head{property_id, 0};
  StorageProtocolSpecificData data{};
  data.protocol_type = kProtocolTypeNvme;
  data.data_type = kNvmeDataTypeLogPage;
  data.protocol_data_request_value = kNvmeLogPageHealthInfo;
  data.protocol_data_offset = sizeof(StorageProtocolSpecificData);
  data.protocol_data_length = kHealthPageSize;
  std::memcpy(buf.data(), &head, sizeof head);
  std::memcpy(buf.data() + sizeof head, &data, sizeof data);
  return buf;
}

std::optional<HealthPage> health_page_from_answer(const QueryBuffer& answer) {
  constexpr std::size_t kBlock = offsetof(StorageProtocolDataDescriptor, protocol_specific_data);
  StorageProtocolSpecificData data;
  std::memcpy(&data, answer.data() + kBlock, sizeof data);
  // The offset is the driver's word: an answer pointing outside the buffer is refused.
  const std::uint64_t start = kBlock + static_cast<std::uint64_t>(data.protocol_data_offset);
  if (start + kHealthPageSize > answer.size()) return std::nullopt;
  return HealthPage(answer.begin() + static_cast<std::ptrdiff_t>(start),
                    answer.begin() + static_cast<std::ptrdiff_t>(start + kHealthPageSize));
}

std::optional<NvmeHealthLog> read_health_via(int disk_index, const PageQuery& query) {
  if (disk_index < 0) return std::nullopt;
  for (const auto property :
       {kStorageAdapterProtocolSpecificProperty, kStorageDeviceProtocolSpecificProperty}) {
    const auto page = query(property);
    if (!page || page->empty()) continue;
    if (auto log = parse_health_log(disk_index, *page)) return log;
  }
  return std::nullopt;
}

std::vector<NvmeHealthLog> list_nvme_health_via(
    const std::optional<std::vector<std::optional<int>>>& disk_indices, const HealthReader& read) {
  const auto indices = disk_indices ? *disk_indices : default_nvme_indices();
  std::vector<NvmeHealthLog> out;
  std::set<int> seen;
  for (const auto& i : indices) {
    if (!i || !seen.insert(*i).second) continue;
    if (auto log = read(*i)) out.push_back(*log);
  }
  return out;
}

std::vector<std::optional<int>> default_nvme_indices() {
  const int base = first_nvme_disk_number();
  std::vector<std::optional<int>> out;
  for (int i = 0; i < 8; ++i) out.push_back(base + i);
  return out;
}

}  // namespace detail

std::vector<NvmeHealthLog> list_nvme_health(
    const std::optional<std::vector<std::optional<int>>>& disk_indices) {
  return detail::list_nvme_health_via(disk_indices, [](int i) { return read_nvme_health(i); });
}

}  // namespace orvo::diskevents
