#include "diskevents/records/nvme_queue_stats.h"

#include <gtest/gtest.h>

#include "diskevents/records/round_trip_test_util.h"

namespace orvo::diskevents {
namespace {

using records_test::expect_round_trip;

TEST(NvmeQueueRecords, ReportAndResultReadBack) {
  const NvmeQueueReport report{"nvme_queue", 51234, 25617.0, 0.039, 0.112, 4.871, 209854464, 2.0};
  EXPECT_EQ(common::dump(to_json(report)),
            R"({"phase": "nvme_queue", "ops": 51234, "iops": 25617.0, "latency_avg_ms": 0.039, )"
            R"("latency_p99_ms": 0.112, "latency_peak_ms": 4.871, "bytes_tested": 209854464, )"
            R"("elapsed_s": 2.0})");
  expect_round_trip(report, nvme_queue_report_from_json);
  NvmeQueueResult result;
  result.root = "/tmp/x";
  result.ops = 9;
  result.iops = 4.5;
  result.elapsed_seconds = 2.0;
  result.stopped = true;
  expect_round_trip(result, nvme_queue_result_from_json);
  // A value of the wrong kind keeps the default; the mode tells a queue result apart.
  const auto odd = nvme_queue_result_from_json(
      common::Json::parse(R"({"ops": "9", "iops": null, "mode": 1, "stopped": "yes"})"));
  EXPECT_EQ(odd, NvmeQueueResult{});
}

}  // namespace
}  // namespace orvo::diskevents
