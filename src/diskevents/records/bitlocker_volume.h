// The BitLocker state of one volume as the storage tab and the run report carry it. Only
// key-protector types are ever kept; recovery passwords and keys never enter the record. Plain
// values; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace orvo::diskevents {

struct BitLockerVolume {
  std::string mount_point{};  // "C:", or another mount form as Windows gives it
  std::optional<std::int64_t> disk_number{};
  std::optional<std::string> volume_status{};      // "FullyEncrypted", "EncryptionInProgress", ...
  std::optional<std::string> protection_status{};  // "On", "Off", "Unknown" or the source's wording
  std::optional<std::string> lock_status{};
  std::optional<double> encryption_percent{};
  std::optional<std::string> encryption_method{};
  std::optional<std::string> volume_type{};
  std::optional<std::vector<std::string>> key_protectors{};  // protector types only
  std::optional<bool> protected_{};                          // absent: undetermined
  std::string source = "unknown";
  bool query_ok = true;                 // false: the state could not be read
  std::optional<std::string> detail{};  // why it is missing, in Portuguese

  bool operator==(const BitLockerVolume&) const = default;
};

// All fields by name in declaration order ("protected" for protected_), absent as null.
common::Json to_json(const BitLockerVolume& v);
// Tolerant: wrong types read as absent (the defaults for source and query_ok); protector items
// that are not texts are left out.
BitLockerVolume bitlocker_volume_from_json(const common::Json& j);

}  // namespace orvo::diskevents
