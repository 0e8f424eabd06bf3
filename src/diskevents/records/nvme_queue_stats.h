// The figures of the drive queue load as the storage tab, the Completo tab and the run report
// carry them: the statistics sent every 2 s and the final result. Plain values; safe from any
// thread.
#pragma once

#include <cstdint>
#include <string>

#include "common/json.h"

namespace orvo::diskevents {

struct NvmeQueueReport {
  std::string phase = "nvme_queue";
  std::int64_t ops = 0;
  double iops = 0.0;
  double latency_avg_ms = 0.0;
  double latency_p99_ms = 0.0;
  double latency_peak_ms = 0.0;
  std::int64_t bytes_tested = 0;
  double elapsed_s = 0.0;

  bool operator==(const NvmeQueueReport&) const = default;
};

struct NvmeQueueResult {
  std::string root{};
  std::string mode = "nvme_queue";  // tells this result from a BenchmarkResult
  std::int64_t ops = 0;
  double iops = 0.0;
  double latency_avg_ms = 0.0;
  double latency_p99_ms = 0.0;
  double latency_peak_ms = 0.0;
  std::int64_t bytes_tested = 0;
  double elapsed_seconds = 0.0;
  bool stopped = false;

  bool operator==(const NvmeQueueResult&) const = default;
};

// Keys in member order.
common::Json to_json(const NvmeQueueReport& r);
common::Json to_json(const NvmeQueueResult& r);
// Tolerant readers: wrong types and missing keys leave the member's default.
NvmeQueueReport nvme_queue_report_from_json(const common::Json& j);
NvmeQueueResult nvme_queue_result_from_json(const common::Json& j);

}  // namespace orvo::diskevents
