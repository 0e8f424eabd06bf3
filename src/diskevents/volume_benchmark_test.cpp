#include "diskevents/volume_benchmark.h"

#include <gtest/gtest.h>

#include <atomic>

#include "diskevents/records/round_trip_test_util.h"
#include "diskevents/scratch.h"
#include "testing/test_util.h"

namespace orvo::diskevents {
namespace {
namespace fs = std::filesystem;
using common::Json;
using orvo::testing::TempDir;

std::string hex(const std::vector<std::uint8_t>& v) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (auto b : v) {
    s += d[b >> 4];
    s += d[b & 15];
  }
  return s;
}

TEST(VolumeBenchmark, PatternMatchesTheReferenceGenerator) {
  // Reference: python3 -c "import random; print(random.Random(key).randbytes(16).hex())"
  const struct {
    int pass;
    std::uint64_t offset;
    const char* bytes;
  } cases[] = {{0, 0, "0ae37b094c3456a1eb6d26d8f06ddd45"},
               {1, 4194304, "b1af29bc98ee0458317e38bcbf27e7cf"},
               {3, 8589938688ull, "705382ee2dd5e48358c8e77a21e29057"}};
  for (const auto& c : cases) {
    std::vector<std::uint8_t> out(16);
    pattern_block((0xA5A5A5A5ull ^ c.pass) + c.offset, out.data(), out.size());
    EXPECT_EQ(hex(out), c.bytes) << c.pass;
  }
}

bool left_nothing(const fs::path& root) { return fs::is_empty(root) && !session_scratch(); }

struct Recorder {
  std::vector<std::pair<std::string, double>> calls;
  ProgressFn fn() {
    return [this](const std::string& p, double f) { calls.emplace_back(p, f); };
  }
  int count(const std::string& phase) const {
    int n = 0;
    for (const auto& c : calls) n += c.first == phase;
    return n;
  }
};

TEST(VolumeBenchmark, VerifiedRunPassesAndLeavesNothing) {
  TempDir dir;
  Recorder rec;
  BenchmarkOptions o;
  o.size_mb = 64;
  o.verify = true;
  o.progress = rec.fn();
  const auto r = benchmark_volume(dir.path(), o);
  EXPECT_EQ(r.verify_ok, true);
  EXPECT_EQ(r.verify_errors, 0);
  EXPECT_GT(r.sequential_write_mb_s, 0);
  EXPECT_GT(r.sequential_read_mb_s, 0);
  EXPECT_GT(r.random_read_iops, 0);
  EXPECT_GT(r.random_write_iops, 0);
  EXPECT_FALSE(r.stopped);
  EXPECT_EQ(rec.count("random_read"), 256);  // 64 MiB: one sample per 256 KiB, at least 256
  EXPECT_EQ(r.bytes_tested, 2 * 64 * 1048576 + 2 * 256 * 4096);
  EXPECT_EQ(rec.calls.back(), std::make_pair(std::string("complete"), 1.0));
  EXPECT_TRUE(left_nothing(dir.path()));
  EXPECT_EQ(to_json(r).begin().key(), "root");
}

TEST(VolumeBenchmark, CorruptReadsAreCountedPerPage) {
  TempDir dir;
  BenchmarkOptions o;
  o.size_mb = 16;
  o.verify = true;
  o.random_samples = 64;
  o.read_hook = [](std::uint64_t off, std::uint8_t* data, std::size_t) {
    if (off == 4194304) data[5000] ^= 0x01;  // one byte of the second block
  };
  auto r = benchmark_volume(dir.path(), o);
  EXPECT_EQ(r.verify_errors, 1);
  EXPECT_EQ(r.verify_ok, false);
  o.read_hook = [](std::uint64_t off, std::uint8_t* data, std::size_t n) {
    if (off == 0) std::fill(data, data + n, 0);  // a whole bad 4 MiB block
  };
  r = benchmark_volume(dir.path(), o);
  EXPECT_EQ(r.verify_errors, 1024);
  EXPECT_TRUE(left_nothing(dir.path()));
}

TEST(VolumeBenchmark, StopBeforeAndDuringTheRun) {
  TempDir dir;
  Recorder rec;
  BenchmarkOptions o;
  o.size_mb = 64;
  o.verify = true;
  o.stop = [] { return true; };
  o.progress = rec.fn();
  auto r = benchmark_volume(dir.path(), o);
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.sequential_write_mb_s, 0);
  EXPECT_EQ(r.random_read_iops, 0);
  EXPECT_FALSE(r.verify_ok);
  EXPECT_EQ(rec.calls.back(), std::make_pair(std::string("stopped"), 1.0));
  EXPECT_TRUE(left_nothing(dir.path()));

  std::atomic<int> checks{0};
  o.stop = [&] { return ++checks > 5; };  // a few blocks into the first write
  Recorder rec2;
  o.progress = rec2.fn();
  r = benchmark_volume(dir.path(), o);
  EXPECT_TRUE(r.stopped);
  EXPECT_FALSE(r.verify_ok);
  EXPECT_EQ(rec2.count("sequential_read"), 0);
  EXPECT_EQ(rec2.count("random_read"), 0);
  EXPECT_TRUE(left_nothing(dir.path()));
}

TEST(VolumeBenchmark, Preconditions) {
  TempDir dir;
  BenchmarkOptions o;
  o.size_mb = 0;
  try {
    benchmark_volume(dir.path(), o);
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "size_mb must be a positive integer");
  }
  o.size_mb = 64;
  try {
    benchmark_volume(dir / "missing", o);
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()),
              "benchmark root does not exist: " + (dir / "missing").string());
  }
  o.size_mb = std::int64_t{1} << 40;  // more than any disk here
  try {
    benchmark_volume(dir.path(), o);
    ADD_FAILURE();
  } catch (const std::system_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("insufficient free space: need at least ", 0), 0u)
        << e.what();
  }
}

TEST(VolumeBenchmark, SmartDeltaAndTargetDrive) {
  const std::vector<Json> before = {
      {{"model", "A"}, {"serial", "S1"}, {"media_errors", 0}, {"data_integrity_errors", 3}},
      {{"model", ""}, {"serial", ""}, {"pending_sectors", 1}}};
  const std::vector<Json> after = {
      {{"model", "A"}, {"serial", "S1"}, {"media_errors", 2}, {"data_integrity_errors", 3}},
      {{"model", ""}, {"serial", ""}, {"pending_sectors", 1}, {"data_integrity_errors", 1}}};
  auto d = smart_delta(smart_health_snapshot(before), smart_health_snapshot(after));
  // The second drive had no integrity count before, so it gives no warning.
  EXPECT_EQ(common::dump(to_json(d)),
            R"({"worsened": [{"model": "A", "serial": "S1", "changes": {"media_errors": )"
            R"({"before": 0, "after": 2, "delta": 2}}}], "warnings": [], "hard_count": 1, )"
            R"("count": 1, "warning_count": 0})");
  const std::vector<Json> after2 = {
      {{"model", "A"}, {"serial", "S1"}, {"media_errors", 0}, {"data_integrity_errors", 5}},
      {{"model", ""}, {"serial", ""}, {"pending_sectors", 1}}};
  d = smart_delta(smart_health_snapshot(before), smart_health_snapshot(after2));
  EXPECT_EQ(d.hard(), 0);
  EXPECT_EQ(d.warning_count, 1);
  ASSERT_EQ(d.warnings.size(), 1u);
  EXPECT_EQ(d.warnings[0].changes.data_integrity_errors, (SmartCounterChange{3, 5, 2}));
  EXPECT_EQ(smart_delta({}, {}).count, 0);
  // Rows keep the drive's keys in order, and what is not a drive gives an empty row.
  const auto rows = smart_health_snapshot({before[0], Json(7)});
  EXPECT_EQ(common::dump(to_json(rows[0])),
            R"({"model": "A", "serial": "S1", "media_errors": 0, "reallocated_sectors": null, )"
            R"("pending_sectors": null, "data_integrity_errors": 3, "wear_percent": null, )"
            R"("temperature_c": null, "smart_passed": null})");
  EXPECT_EQ(rows[1], SmartSnapshotRow{});

  const std::vector<Json> drives = {
      {{"protocol", "USB"}, {"interface", "usb"}, {"device_type", "NVMe"}, {"smart_passed", true}},
      {{"protocol", "ATA"}, {"device_type", "SSD"}, {"smart_passed", true}},
      {{"protocol", "NVMe"}, {"device_type", "NVMe"}, {"temperature_c", 40}}};
  EXPECT_EQ(pick_device_for_volume(drives)->at("protocol"), "NVMe");
  EXPECT_FALSE(pick_device_for_volume({}));
  EXPECT_DOUBLE_EQ(rate(0, 1, 1), 0.0);
  EXPECT_DOUBLE_EQ(rate(10, 0, 1), 0.0);
  EXPECT_DOUBLE_EQ(rate(2097152, 2, 1048576), 1.0);
}

TEST(VolumeBenchmark, ProfileRunAroundTheFileTest) {
  TempDir dir;
  int inventories = 0;
  DriveHooks hooks;
  hooks.inventory = [&] {
    ++inventories;
    return std::vector<Json>{{{"model", "M"},
                              {"serial", "S"},
                              {"protocol", "NVMe"},
                              {"media_errors", inventories == 1 ? 0 : 2}}};
  };
  hooks.smart_diag = [](const Json& t) -> std::optional<SmartDiag> {
    SmartDiag diag;
    diag.serial = common::get_string(t, "serial");
    return diag;
  };
  hooks.self_test = [](const Json&, const StopCheck&, const ProgressFn&) -> SelfTestRunResult {
    throw std::runtime_error("sem suporte");
  };
  const auto quick = benchmark_volume_profile(dir.path(), "QUICK", {}, {}, 64, std::nullopt, hooks);
  EXPECT_EQ(quick.profile, "quick");
  EXPECT_FALSE(quick.verify_ok);
  EXPECT_FALSE(quick.firmware_self_test);
  EXPECT_EQ(quick.smart_delta->hard_count, 1);
  EXPECT_EQ(quick.smart_diag->serial, "S");

  const auto complete =
      benchmark_volume_profile(dir.path(), "nonsense", {}, {}, 64, std::nullopt, hooks);
  EXPECT_EQ(complete.profile, "complete");
  EXPECT_EQ(complete.verify_ok, true);
  EXPECT_EQ(complete.firmware_self_test->message, "Self-test Short não rodou: sem suporte");
  records_test::expect_round_trip(quick, benchmark_result_from_json);
  records_test::expect_round_trip(complete, benchmark_result_from_json);

  DriveHooks none;
  none.inventory = [] { return std::vector<Json>{}; };
  const auto no_drive =
      benchmark_volume_profile(dir.path(), "complete", {}, {}, 64, std::nullopt, none);
  EXPECT_EQ(
      common::dump(to_json(*no_drive.firmware_self_test)),
      R"({"ok": false, "skipped": true, "this_run": true, "failed": false, "kind": "short", "message": "Self-test Short pulado — nenhuma unidade interna encontrada."})");
  EXPECT_TRUE(left_nothing(dir.path()));
}

}  // namespace
}  // namespace orvo::diskevents
