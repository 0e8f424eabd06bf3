// The drive record of the inventory, as the storage tab, the benchmark and the run report carry
// it. Plain values; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"

namespace orvo::diskevents {

// One physical drive. Travels as a JSON object with these keys in this order (absent = null,
// except smartctl_type, which is left out).
struct StorageDevice {
  std::string
      device{};  // "\\.\PhysicalDrive{n}", a smartctl name like "/dev/sda", "PhysicalDisk{p}"
  std::optional<std::int64_t> index{};  // Windows disk number (Linux: see device_index)
  std::optional<std::string> model{};
  std::optional<std::string> serial{};  // as reported, not normalised
  std::optional<std::string> firmware{};
  std::optional<std::string> protocol{};
  std::optional<std::string> interface_{};  // key "interface" (a macro in the full Windows headers)
  std::optional<std::string> device_type{};  // "NVMe", "SSD", "HDD"
  std::optional<double> capacity_gb{};       // 10^9 bytes, 3 decimals
  std::optional<bool> smart_passed{};
  std::optional<double> health_remaining_percent{};  // also read from the key "health_percent"
  std::optional<double> wear_percent{};
  std::optional<double>
      available_spare_percent{};  // also read from the older key "available_spare"
  std::optional<double> temperature_c{};
  std::optional<std::int64_t> power_on_hours{};
  std::optional<std::int64_t> power_cycles{};
  std::optional<std::int64_t> unsafe_shutdowns{};
  std::optional<std::int64_t> media_errors{};
  std::optional<std::int64_t> data_integrity_errors{};
  std::optional<std::int64_t> reallocated_sectors{};
  std::optional<std::int64_t> pending_sectors{};
  std::optional<std::int64_t> bytes_read{};
  std::optional<std::int64_t> bytes_written{};
  std::string source = "unknown";
  // The device type smartctl read the drive with ("sat", "megaraid,0", "sntjmicron", ...), so
  // that later calls reach it the same way. Written only when known.
  std::optional<std::string> smartctl_type{};

  bool operator==(const StorageDevice&) const = default;
};

common::Json to_json(const StorageDevice& d);
// Tolerant: wrong types and unknown keys are ignored; anything but an object gives the empty
// record.
StorageDevice storage_device_from_json(const common::Json& j);

}  // namespace orvo::diskevents
