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

}  // namespace
}  // namespace orvo::engines
