#include "diskevents/nvme_queue.h"

#include <gtest/gtest.h>

#include <atomic>

#include "diskevents/records/round_trip_test_util.h"
#include "diskevents/scratch.h"
#include "diskevents/scratch_test_util.h"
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
  OwnScratchRoots own;
  std::atomic<int> ops_seen{0};
  std::vector<NvmeQueueReport> reports;
  std::vector<std::pair<std::string, double>> progress;
  const auto t0 = std::chrono::steady_clock::now();
  const auto r = nvme_queue_stress(
      dir.path(),
      [&] { return std::chrono::steady_clock::now() - t0 > std::chrono::milliseconds(2300); }, 8,
      [&](const std::string& p, double f) { progress.emplace_back(p, f); },
      [&](const NvmeQueueReport& rep) { reports.push_back(rep); }, own.ctx());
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
  EXPECT_TRUE(own.untouched());
  EXPECT_EQ(common::dump(to_json(r)).rfind("{\"root\": ", 0), 0u);
  records_test::expect_round_trip(r, nvme_queue_result_from_json);
  for (const auto& rep : reports) records_test::expect_round_trip(rep, nvme_queue_report_from_json);
}

TEST(NvmeQueue, StopDuringFillAndBadArguments) {
  TempDir dir;
  OwnScratchRoots own;
  const auto r = nvme_queue_stress(
      dir.path(), [] { return true; }, 64, {}, {}, own.ctx());
  EXPECT_EQ(r.ops, 0);
  EXPECT_EQ(r.iops, 0.0);
  EXPECT_EQ(r.latency_avg_ms, 0.0);
  EXPECT_EQ(r.latency_p99_ms, 0.0);
  EXPECT_TRUE(r.stopped);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  EXPECT_TRUE(own.untouched());
  const struct {
    std::int64_t size_mb;
    std::filesystem::path root;
    std::string text;
  } cases[] = {
      {0, dir.path(), "size_mb must be a positive integer"},
      {std::int64_t{1} << 44, dir.path(), "size_mb too large: 17592186044416"},
      {8, dir / "missing", "benchmark root does not exist: " + (dir / "missing").string()},
      {std::int64_t{1} << 40, dir.path(), "espaço insuficiente para fila NVMe"},
  };
  for (const auto& c : cases) {
    try {
      nvme_queue_stress(c.root, {}, c.size_mb, {}, {}, own.ctx());
      ADD_FAILURE() << c.size_mb;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.text);
    }
  }
}

// A read-only volume is not loaded through another drive's scratch folder.
TEST(NvmeQueue, ReadOnlyVolumeFailsByName) {
  TempDir volume;
  OwnScratchRoots own;
  const auto out = in_read_only_mount(volume.path(), [&]() -> std::string {
    try {
      nvme_queue_stress(
          volume.path(), [] { return true; }, 16, {}, {}, own.ctx());
      return "loaded";
    } catch (const std::exception& e) {
      return e.what();
    }
  });
  if (out.rfind("skip: ", 0) == 0) GTEST_SKIP() << out;
  EXPECT_EQ(out, "volume não gravável: " + volume.path().string() + " (volume somente leitura)");
  EXPECT_TRUE(std::filesystem::is_empty(volume.path()));
  EXPECT_TRUE(own.untouched());
}

}  // namespace
}  // namespace orvo::diskevents
