// The VRAM scan's records as they travel: one fault, one region's result and the cycle record the
// GPU workers send (mats_report) and the run report keeps (with the paths of the two text files
// in place of the texts). Plain values, no shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/record_fields.h"
#include "engines/records/vram_allocation.h"

namespace orvo::engines {

struct MatsFault {
  std::string region;  // region label
  int buffer_index = 0;
  std::int64_t offset_bytes = 0;  // where the scanned window starts inside the buffer
  std::string pattern;            // label of the pattern that failed
  std::optional<std::int64_t> expected{};
  std::optional<std::int64_t> actual{};
  int reproductions = 1;      // times seen, the re-test included
  bool intermittent = false;  // the re-test did not see it again

  bool operator==(const MatsFault&) const = default;
};
// Keys: region, buffer_index, offset_bytes, pattern, expected, actual (null when missing),
// reproductions, intermittent.
common::Json to_json(const MatsFault& f);
MatsFault mats_fault_from_json(const common::Json& j);

struct MatsPartitionResult {
  std::string label;
  std::int64_t read_errors = 0;
  std::int64_t write_errors = 0;
  std::int64_t unknown_errors = 0;  // patterns that cannot tell the two apart
  int buffer_index = 0;
  std::int64_t offset_bytes = 0;
  std::int64_t size_bytes = 0;
  std::int64_t tested_bytes = 0;  // scanned in this cycle

  std::int64_t total() const { return read_errors + write_errors + unknown_errors; }
  bool operator==(const MatsPartitionResult&) const = default;
};
// Keys: label, read, write, unknown, buffer_index, offset_bytes, size_bytes, tested_bytes.
common::Json to_json(const MatsPartitionResult& p);
MatsPartitionResult mats_partition_from_json(const common::Json& j);

// One scan cycle. The lists, the allocation and the seed are always written (the seed as null
// when there is none); other missing members are left out.
struct MatsCycle {
  std::optional<std::int64_t> cycle{};
  std::optional<double> elapsed_s{};         // since the worker began its cycles, 3 decimals
  std::optional<double> duration_s{};        // 3 decimals
  std::optional<std::string> profile{};      // GPU profile
  std::optional<double> coverage_percent{};  // scan window, 2 decimals
  std::optional<std::int64_t> tested_mb{};
  std::vector<std::string> patterns{};  // labels of the patterns run
  std::optional<bool> passed{};
  // False: cut short by the run's end or a stop; its coverage is what it covered. Absent (reports
  // of older versions): complete.
  std::optional<bool> complete{};
  std::optional<std::int64_t> total_errors{};
  std::optional<std::int64_t> seed{};
  VramAllocation allocation{};  // the pool's record with tested_mb
  std::vector<MatsFault> faults{};
  std::vector<MatsPartitionResult> partitions{};
  // The human report and the KEY=VALUE nanoreport; in a saved run report, their files' paths.
  std::optional<std::string> report_txt{};
  std::optional<std::string> nanoreport_txt{};

  bool is_complete() const { return complete.value_or(true); }
  bool operator==(const MatsCycle&) const = default;
};
// Keys: cycle, elapsed_s, duration_s, profile, coverage_percent, tested_mb, patterns, passed,
// complete, total_errors, seed, allocation, faults, partitions, report_txt, nanoreport_txt.
common::Json to_json(const MatsCycle& c);
// Tolerant: list items that are not objects are skipped; anything but an object gives the empty
// record.
MatsCycle mats_cycle_from_json(const common::Json& j);

}  // namespace orvo::engines
