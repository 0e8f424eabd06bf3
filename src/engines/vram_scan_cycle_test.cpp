// The scan cycle over fake steps, where each engine's rules for the address walk and the re-check
// can be tried on one region that fails and two that do not.
#include "engines/vram_scan_cycle.h"

#include <gtest/gtest.h>

namespace orvo::engines {
namespace {

// Steps that fail the address walk (3 words) and one further pass (1 word) in one region only.
class OneBadRegion final : public VramScanSteps {
 public:
  OneBadRegion(int bad, std::optional<bool> again) : bad_(bad), again_(again) {}
  int rechecks = 0;

  bool open_window(const VramRegion& region, const CoverageWindow& /*window*/) override {
    current_ = region.index;
    return true;
  }
  std::int64_t solid(std::uint32_t /*value*/, bool /*plant*/) override { return 0; }
  std::int64_t address() override { return current_ == bad_ ? 3 : 0; }
  void further_passes(const RecordPass& record) override {
    record(current_ == bad_ ? 1 : 0, &MatsPartitionResult::unknown_errors, "further");
  }
  std::optional<bool> fails_again() override {
    ++rechecks;
    return again_;
  }

 private:
  int bad_;
  std::optional<bool> again_;
  int current_ = -1;
};

TEST(VramScanCycle, MismatchesAreFiledUnderTheirRegionByTheEnginesRules) {
  struct Case {
    const char* address_label;
    std::int64_t MatsPartitionResult::*address_errors;
    std::optional<bool> again;  // what the re-check of the failing window answers
    int last_reproductions;
    bool last_intermittent;
  };
  const Case cases[] = {
      {"address", &MatsPartitionResult::read_errors, true, 2, false},
      {"address", &MatsPartitionResult::read_errors, false, 1, true},
      {"address walk (+invert)", &MatsPartitionResult::write_errors, std::nullopt, 1, false},
  };
  const std::vector<VramRegion> regions = {{"R00_A0", 0, 0, 4096, 0, 0},
                                           {"R01_A1", 0, 4096, 4096, 4096, 1},
                                           {"R02_B0", 0, 8192, 4096, 8192, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address_label);
    OneBadRegion steps(1, c.again);
    ScanCycleSetup setup;
    setup.address_label = c.address_label;
    setup.address_errors = c.address_errors;
    const MatsReport r =
        run_scan_cycle(steps, setup, VramPool{}, regions, {"solid", "address"}, {});

    ASSERT_EQ(r.partitions.size(), 3u);
    EXPECT_EQ(r.partitions[0].total(), 0);
    EXPECT_EQ(r.partitions[2].total(), 0);
    const MatsPartitionResult& bad = r.partitions[1];
    EXPECT_EQ(bad.*c.address_errors, 3);
    EXPECT_EQ(bad.unknown_errors, 1);
    EXPECT_EQ(bad.total(), 4);
    EXPECT_EQ(r.total_errors(), 4);
    EXPECT_EQ(steps.rechecks, 1);  // the clean regions are not re-checked

    ASSERT_EQ(r.faults.size(), 2u);
    EXPECT_EQ(r.faults[0].pattern, c.address_label);
    EXPECT_EQ(r.faults[1].pattern, "further");
    for (const MatsFault& f : r.faults) {
      EXPECT_EQ(f.region, "R01_A1");
      EXPECT_EQ(f.offset_bytes, 4096);
    }
    EXPECT_EQ(r.faults[0].reproductions, 1);
    EXPECT_FALSE(r.faults[0].intermittent);
    EXPECT_EQ(r.faults[1].reproductions, c.last_reproductions);
    EXPECT_EQ(r.faults[1].intermittent, c.last_intermittent);
  }
}

// A stop seen during a region's passes, or before a region, leaves the cycle partial: what it
// covered is its coverage, every region is listed, and the texts say PARTIAL, never PASS.
TEST(VramScanCycle, ACycleCutShortIsPartialWithItsRealCoverage) {
  struct Case {
    int stop_after_checks;  // stop tests answered false before the stop is seen
    bool complete;
    double coverage;
    std::int64_t tested_regions;
  };
  const std::vector<VramRegion> regions = {{"R00", 0, 0, 4096, 0, 0},
                                           {"R01", 0, 4096, 4096, 4096, 1},
                                           {"R02", 0, 8192, 4096, 8192, 2},
                                           {"R03", 0, 12288, 4096, 12288, 3},
                                           {"R04", 0, 16384, 4096, 16384, 4}};
  // Each region tests the stop five times: before it, before its two solids and its address
  // walk, and after its passes.
  const Case cases[] = {
      {1000, true, 50.0, 5},  // never stopped
      {5, false, 10.0, 1},    // seen before region 1's passes: region 0 only
      {0, false, 0.0, 0},     // stopped before the first region
      {4, false, 0.0, 0},     // seen after region 0's passes: they may have been cut
      {2, false, 0.0, 0},     // seen during region 0's solids
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stop_after_checks);
    OneBadRegion steps(-1, std::nullopt);
    int checks = 0;
    MatsScanOptions o;
    o.coverage_percent = 50.0;
    o.stop_event = [&] { return checks++ >= c.stop_after_checks; };
    MatsReport r = run_scan_cycle(steps, {}, VramPool{}, regions, {"solid", "address"}, o);
    EXPECT_EQ(r.complete, c.complete);
    EXPECT_DOUBLE_EQ(r.coverage_percent, c.coverage);
    EXPECT_DOUBLE_EQ(r.window_percent, 50.0);
    ASSERT_EQ(r.partitions.size(), 5u);
    std::int64_t tested = 0;
    for (const auto& p : r.partitions) tested += p.tested_bytes > 0 ? 1 : 0;
    EXPECT_EQ(tested, c.tested_regions);
    const MatsCycle cycle = to_payload(r);
    EXPECT_EQ(cycle.passed, c.complete);
    EXPECT_EQ(cycle.is_complete(), c.complete);
    EXPECT_EQ(cycle.complete.has_value(), !c.complete);  // written for a partial cycle only
    const std::string nano = *cycle.nanoreport_txt;
    EXPECT_NE(nano.find(c.complete ? "STATUS=PASS" : "STATUS=PARTIAL"), std::string::npos) << nano;
    EXPECT_EQ(nano.find("COMPLETE=0") != std::string::npos, !c.complete);
    if (!c.complete) {
      EXPECT_NE(nano.find("SUMMARY=PARTIAL_UNTESTED:"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace orvo::engines
