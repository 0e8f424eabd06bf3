// The record of one volume benchmark as the storage tab, the run report and the verdicts carry it,
// with the drives' SMART counters before and after and their comparison. Plain values; safe from
// any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "diskevents/records/self_test_results.h"
#include "diskevents/records/smart_diag.h"

namespace orvo::diskevents {

// One drive's counters, taken from its StorageDevice fields of the same names.
struct SmartSnapshotRow {
  std::optional<std::string> model{};
  std::optional<std::string> serial{};
  std::optional<std::int64_t> media_errors{};
  std::optional<std::int64_t> reallocated_sectors{};
  std::optional<std::int64_t> pending_sectors{};
  std::optional<std::int64_t> data_integrity_errors{};
  std::optional<double> wear_percent{};
  std::optional<double> temperature_c{};
  std::optional<bool> smart_passed{};

  bool operator==(const SmartSnapshotRow&) const = default;
};

// A counter that rose during the benchmark.
struct SmartCounterChange {
  std::int64_t before = 0;
  std::int64_t after = 0;
  std::int64_t delta = 0;

  bool operator==(const SmartCounterChange&) const = default;
};

// The counters of one drive that rose; the others are absent (and left out of the JSON form).
struct SmartCounterChanges {
  std::optional<SmartCounterChange> media_errors{};
  std::optional<SmartCounterChange> reallocated_sectors{};
  std::optional<SmartCounterChange> pending_sectors{};
  std::optional<SmartCounterChange> data_integrity_errors{};  // the NVMe error-log entry count

  bool empty() const {
    return !media_errors && !reallocated_sectors && !pending_sectors && !data_integrity_errors;
  }
  bool operator==(const SmartCounterChanges&) const = default;
};

struct SmartDeltaEntry {
  std::optional<std::string> model{};
  std::optional<std::string> serial{};
  SmartCounterChanges changes{};

  bool operator==(const SmartDeltaEntry&) const = default;
};

// The SMART comparison of a benchmark: drives whose media errors, reallocated or pending sectors
// rose (`worsened`), and drives whose NVMe error-log count rose (`warnings`).
struct SmartDelta {
  std::vector<SmartDeltaEntry> worsened{};
  std::vector<SmartDeltaEntry> warnings{};
  std::optional<std::int64_t> hard_count{};  // the size of `worsened`
  std::optional<std::int64_t> count{};       // the same, under the older key
  std::optional<std::int64_t> warning_count{};

  // How readers count the drives that got worse: `hard_count`, else `count`, else 0.
  std::int64_t hard() const { return hard_count.value_or(count.value_or(0)); }
  bool operator==(const SmartDelta&) const = default;
};

struct BenchmarkResult {
  std::string root{};
  double sequential_write_mb_s = 0.0;
  double sequential_read_mb_s = 0.0;
  double random_read_iops = 0.0;
  double random_write_iops = 0.0;
  double elapsed_seconds = 0.0;
  std::int64_t bytes_tested = 0;
  bool stopped = false;
  std::string profile = "quick";
  std::int64_t verify_errors = 0;
  std::optional<bool> verify_ok{};
  std::optional<std::vector<SmartSnapshotRow>> smart_before{};
  std::optional<std::vector<SmartSnapshotRow>> smart_after{};
  std::optional<SmartDelta> smart_delta{};
  std::optional<SelfTestRunResult> firmware_self_test{};
  std::optional<SmartDiag> smart_diag{};

  bool operator==(const BenchmarkResult&) const = default;
};

// Keys in member order; absent values are written as null, absent counter changes left out.
common::Json to_json(const SmartSnapshotRow& r);
common::Json to_json(const SmartCounterChange& c);
common::Json to_json(const SmartCounterChanges& c);
common::Json to_json(const SmartDeltaEntry& e);
common::Json to_json(const SmartDelta& d);
common::Json to_json(const BenchmarkResult& b);
// Tolerant readers: wrong types read as absent, unknown keys are ignored, list items that are not
// objects are skipped.
SmartSnapshotRow smart_snapshot_row_from_json(const common::Json& j);
SmartCounterChange smart_counter_change_from_json(const common::Json& j);
SmartCounterChanges smart_counter_changes_from_json(const common::Json& j);
SmartDeltaEntry smart_delta_entry_from_json(const common::Json& j);
SmartDelta smart_delta_from_json(const common::Json& j);
// The nested records are present when their keys hold objects (lists for the snapshots).
BenchmarkResult benchmark_result_from_json(const common::Json& j);

}  // namespace orvo::diskevents
