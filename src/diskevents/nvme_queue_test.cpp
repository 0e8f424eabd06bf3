#include "diskevents/nvme_queue.h"

#include <gtest/gtest.h>

#include <atomic>

#include "diskevents/records/round_trip_test_util.h"
#include "diskevents/scratch.h"
#include "testing/test_util.h"

namespace orvo::diskevents {
namespace {

using orvo::testing::TempDir;

TEST(NvmeQueue, LatencyStoreAndPercentile) {
  std::deque<double> store;
  for (int i = 0; i < 3000; ++i) push_latency(store, i);
  EXPECT_GE(store.size(), 1024u);
  EXPECT_LE(store.size(), 2048u);
  EXPECT_EQ(store.back(), 2999.0);
  std::deque<double> w;
  for (int i = 1; i <= 512; ++i) w.push_back(i);
  EXPECT_EQ(percentile99(w, 512), 506.0);  // position 505
  EXPECT_EQ(percentile99(w, 256), 509.0);  // newest 256 are 257..512, position 252
  EXPECT_EQ(percentile99({}, 256), 0.0);
}

TEST(NvmeQueue, RunsUntilStoppedWithReports) {
  TempDir dir;
  std::atomic<int> ops_seen{0};
  std::vector<NvmeQueueReport> reports;
  std::vector<std::pair<std::string, double>> progress;
  const auto t0 = std::chrono::steady_clock::now();
  const auto r = nvme_queue_stress(
      dir.path(),
      [&] { return std::chrono::steady_clock::now() - t0 > std::chrono::milliseconds(2300); }, 8,
      [&](const std::string& p, double f) { progress.emplace_back(p, f); },
      [&](const NvmeQueueReport& rep) { reports.push_back(rep); });
  EXPECT_TRUE(r.stopped);
  EXPECT_GT(r.ops, 0);
  EXPECT_EQ(r.bytes_tested, r.ops * 4096);
  EXPECT_EQ(r.mode, "nvme_queue");
  EXPECT_GE(r.latency_peak_ms, r.latency_p99_ms);
  ASSERT_GE(reports.size(), 1u);
  EXPECT_EQ(reports[0].phase, "nvme_queue");
  EXPECT_EQ(progress.front(), std::make_pair(std::string("nvme_queue"), 0.05));
  EXPECT_EQ(progress.back(), std::make_pair(std::string("nvme_queue_done"), 1.0));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  EXPECT_EQ(common::dump(to_json(r)).rfind("{\"root\": ", 0), 0u);
  records_test::expect_round_trip(r, nvme_queue_result_from_json);
  for (const auto& rep : reports) records_test::expect_round_trip(rep, nvme_queue_report_from_json);
}

TEST(NvmeQueue, StopDuringFillAndBadArguments) {
  TempDir dir;
  const auto r = nvme_queue_stress(
      dir.path(), [] { return true; }, 64);
  EXPECT_EQ(r.ops, 0);
  EXPECT_EQ(r.iops, 0.0);
  EXPECT_EQ(r.latency_avg_ms, 0.0);
  EXPECT_EQ(r.latency_p99_ms, 0.0);
  EXPECT_TRUE(r.stopped);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  EXPECT_THROW(nvme_queue_stress(dir.path(), {}, 0), std::invalid_argument);
  EXPECT_THROW(nvme_queue_stress(dir / "missing", {}, 8), std::invalid_argument);
  try {
    nvme_queue_stress(dir.path(), {}, std::int64_t{1} << 40);
    ADD_FAILURE();
  } catch (const std::system_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("espaço insuficiente para fila NVMe", 0), 0u);
  }
}

}  // namespace
}  // namespace orvo::diskevents
