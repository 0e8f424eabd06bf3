// A volume the storage tests may write to, as the storage tab's volume chooser and the workshop
// dump carry it. Plain values; safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "common/json.h"

namespace orvo::diskevents {

struct BenchmarkVolume {
  std::string root{};  // "C:\", "/"
  std::uint64_t free_bytes = 0;
  double free_gb = 0.0;  // 10^9 bytes, 3 decimals
  bool is_app_drive = false;

  bool operator==(const BenchmarkVolume&) const = default;
};

// Keys in member order.
common::Json to_json(const BenchmarkVolume& v);
// Tolerant: wrong types and missing keys leave the member's default.
BenchmarkVolume benchmark_volume_from_json(const common::Json& j);

}  // namespace orvo::diskevents
