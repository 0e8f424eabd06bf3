#include "diskevents/records/benchmark_result.h"

#include <gtest/gtest.h>

#include "diskevents/records/round_trip_test_util.h"

namespace orvo::diskevents {
namespace {

using common::Json;
using records_test::expect_round_trip;

SmartSnapshotRow row(std::int64_t media_errors, std::int64_t integrity) {
  SmartSnapshotRow r;
  r.model = "Samsung SSD 980 1TB";
  r.serial = "S649NX0R";
  r.media_errors = media_errors;
  r.data_integrity_errors = integrity;
  r.wear_percent = 2.0;
  r.temperature_c = 41.0;
  r.smart_passed = true;
  return r;
}

BenchmarkResult full_result() {
  BenchmarkResult b;
  b.root = "D:\\";
  b.sequential_write_mb_s = 1412.37;
  b.sequential_read_mb_s = 2210.5;
  b.random_read_iops = 15230.12;
  b.random_write_iops = 9021.0;
  b.elapsed_seconds = 12.431;
  b.bytes_tested = 4328521728;
  b.profile = "complete";
  b.verify_errors = 3;
  b.verify_ok = false;
  b.smart_before = {row(0, 4)};
  b.smart_after = {row(2, 5)};
  SmartDelta delta;
  SmartCounterChanges hard;
  hard.media_errors = SmartCounterChange{0, 2, 2};
  SmartCounterChanges soft;
  soft.data_integrity_errors = SmartCounterChange{4, 5, 1};
  delta.worsened = {{"Samsung SSD 980 1TB", "S649NX0R", hard}};
  delta.warnings = {{std::nullopt, std::nullopt, soft}};
  delta.hard_count = delta.count = 1;
  delta.warning_count = 1;
  b.smart_delta = delta;
  auto self_test = SelfTestRunResult::skipped("Self-test Short não rodou: sem suporte");
  b.firmware_self_test = self_test;
  SmartDiag diag;
  diag.form = SmartDiag::Form::reading;
  diag.ok = true;
  diag.selftest_fail_count = 2;
  diag.smart_passed = true;
  b.smart_diag = diag;
  return b;
}

TEST(BenchmarkRecord, EveryPartReadsBack) {
  expect_round_trip(full_result(), benchmark_result_from_json);
  expect_round_trip(BenchmarkResult{}, benchmark_result_from_json);
  auto stopped = full_result();
  stopped.stopped = true;
  stopped.smart_before = std::vector<SmartSnapshotRow>{};  // taken, but no drive was found
  stopped.smart_delta.reset();
  stopped.firmware_self_test.reset();
  expect_round_trip(stopped, benchmark_result_from_json);
}

TEST(BenchmarkRecord, KeysInOrderWithAbsentPartsAsNullAndOnlyRisenCounters) {
  const Json j = to_json(full_result());
  std::vector<std::string> keys;
  for (const auto& item : j.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "root", "sequential_write_mb_s", "sequential_read_mb_s", "random_read_iops",
                      "random_write_iops", "elapsed_seconds", "bytes_tested", "stopped", "profile",
                      "verify_errors", "verify_ok", "smart_before", "smart_after", "smart_delta",
                      "firmware_self_test", "smart_diag"}));
  EXPECT_EQ(common::dump(j["smart_delta"]),
            R"({"worsened": [{"model": "Samsung SSD 980 1TB", "serial": "S649NX0R", )"
            R"("changes": {"media_errors": {"before": 0, "after": 2, "delta": 2}}}], )"
            R"("warnings": [{"model": null, "serial": null, "changes": {"data_integrity_errors": )"
            R"({"before": 4, "after": 5, "delta": 1}}}], "hard_count": 1, "count": 1, )"
            R"("warning_count": 1})");
  const Json empty = to_json(BenchmarkResult{});
  for (const char* key : {"verify_ok", "smart_before", "smart_after", "smart_delta",
                          "firmware_self_test", "smart_diag"}) {
    EXPECT_TRUE(empty[key].is_null()) << key;
  }
}

TEST(BenchmarkRecord, TheHardCountFallsBackToTheOlderKey) {
  const struct {
    const char* json;
    std::int64_t hard;
  } cases[] = {
      {R"({"hard_count": 2, "count": 5})", 2},
      {R"({"count": 3})", 3},
      {R"({"hard_count": "2", "count": 4})", 4},
      {R"({"worsened": [{"model": "A"}]})", 0},  // the counts are read, never recounted
      {"{}", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(smart_delta_from_json(Json::parse(c.json)).hard(), c.hard) << c.json;
  }
}

TEST(BenchmarkRecord, ASavedReportWithStrayValuesStillReads) {
  const auto b = benchmark_result_from_json(Json::parse(
      R"({"sequential_write_mb_s": "fast", "profile": "hunt", "verify_ok": true,
          "smart_after": [5, {"model": "X", "media_errors": 1.0}], "smart_before": {},
          "smart_delta": [], "firmware_self_test": {"failed": true, "this_run": true},
          "smart_diag": "n/d", "mode": "ignored"})"));
  EXPECT_EQ(b.sequential_write_mb_s, 0.0);
  EXPECT_EQ(b.profile, "hunt");
  EXPECT_EQ(b.verify_ok, true);
  ASSERT_TRUE(b.smart_after);
  ASSERT_EQ(b.smart_after->size(), 1u);
  EXPECT_EQ(b.smart_after->front().media_errors, 1);
  EXPECT_FALSE(b.smart_before);
  EXPECT_FALSE(b.smart_delta);
  ASSERT_TRUE(b.firmware_self_test);
  EXPECT_TRUE(b.firmware_self_test->failed);
  EXPECT_FALSE(b.smart_diag);
}

}  // namespace
}  // namespace orvo::diskevents
