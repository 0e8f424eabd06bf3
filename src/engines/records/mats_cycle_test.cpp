#include "engines/records/mats_cycle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvo::engines {
namespace {

using common::Json;

// A cycle as a saved run report keeps it: the texts' places hold the files' paths.
constexpr const char* kSavedCycle =
    R"J({"cycle": 2, "elapsed_s": 1234.568, "duration_s": 41.235, "profile": "hunt", )J"
    R"J("coverage_percent": 33.33, "tested_mb": 768, "patterns": ["address walk (+invert)", )J"
    R"J("walking 1/0 bits"], "passed": false, "total_errors": 4, "seed": null, )J"
    R"J("allocation": {"allocated_mb": 3072, "tested_mb": 768}, )J"
    R"J("faults": [{"region": "R01_A0", "buffer_index": 0, "offset_bytes": 671088640, )J"
    R"J("pattern": "address", "expected": 1234, "actual": 1238, "reproductions": 1, )J"
    R"J("intermittent": true}, {"region": "R05_C0", "buffer_index": 1, )J"
    R"J("offset_bytes": 2818572288, "pattern": "walk1 bit31", "expected": null, )J"
    R"J("actual": null, "reproductions": 2, "intermittent": false}], )J"
    R"J("partitions": [{"label": "R01_A0", "read": 1, "write": 0, "unknown": 0, )J"
    R"J("buffer_index": 0, "offset_bytes": 536870912, "size_bytes": 536870912, )J"
    R"J("tested_bytes": 134217728}], )J"
    R"J("report_txt": "C:\\Relatórios\\mats_report_20260102_030405_c2.txt", )J"
    R"J("nanoreport_txt": "C:\\Relatórios\\mats_nanoreport_20260102_030405_c2.txt"})J";

TEST(MatsCycle, ASavedCycleReadsBackIntoTheSameText) {
  const auto c = mats_cycle_from_json(*common::parse_json(kSavedCycle));
  EXPECT_EQ(c.cycle, 2);
  EXPECT_EQ(c.total_errors, 4);
  EXPECT_FALSE(c.seed);
  ASSERT_EQ(c.faults.size(), 2u);
  EXPECT_EQ(c.faults[0].actual, 1238);
  EXPECT_FALSE(c.faults[1].expected);
  ASSERT_EQ(c.partitions.size(), 1u);
  EXPECT_EQ(c.partitions[0].total(), 1);
  EXPECT_EQ(c.allocation.tested_mb, 768);
  EXPECT_EQ(common::dump(to_json(c)), kSavedCycle);
  EXPECT_EQ(mats_cycle_from_json(to_json(c)), c);
}

TEST(MatsCycle, RecordsReadBackAsWritten) {
  const MatsFault recorded{"R03_B0", 2, 1073741824, "march", 0xFFFFFFFF, 0xFFFFFFFE, 2, false};
  const MatsFault unrecorded{.region = "R00_A1", .pattern = "solid 0x00000000"};
  for (const auto& f : {recorded, unrecorded, MatsFault{}}) {
    EXPECT_EQ(mats_fault_from_json(to_json(f)), f);
  }
  const MatsPartitionResult part{"R02_A0", 16, 8, 2, 1, 1024, 4096, 2048};
  EXPECT_EQ(mats_partition_from_json(to_json(part)), part);
  EXPECT_EQ(common::dump(to_json(part)),
            R"({"label": "R02_A0", "read": 16, "write": 8, "unknown": 2, "buffer_index": 1, )"
            R"("offset_bytes": 1024, "size_bytes": 4096, "tested_bytes": 2048})");

  MatsCycle c;
  c.cycle = 1;
  c.seed = 3735928559;
  c.faults = {recorded};
  c.partitions = {part};
  c.allocation.allocated_mb = 6161;
  c.report_txt = "relatório\nlinha 2";
  for (const auto& cycle : {c, MatsCycle{}}) {
    EXPECT_EQ(mats_cycle_from_json(to_json(cycle)), cycle);
  }
  // The lists, the allocation and the seed are always there; other missing members are not.
  EXPECT_EQ(common::dump(to_json(MatsCycle{})),
            R"({"patterns": [], "seed": null, "allocation": {}, "faults": [], "partitions": []})");
}

TEST(MatsCycle, WrongTypesAndStrayItemsAreIgnored) {
  const auto c = mats_cycle_from_json(*common::parse_json(
      R"({"cycle": "2", "total_errors": 3.0, "passed": "no", "patterns": ["solid", 7], )"
      R"("allocation": [1], "faults": [5, {"region": 9, "reproductions": "x", )"
      R"("expected": 12}], "partitions": null, "report_txt": 1, "extra": true})"));
  EXPECT_FALSE(c.cycle);
  EXPECT_EQ(c.total_errors, 3);
  EXPECT_FALSE(c.passed);
  EXPECT_EQ(c.patterns, std::vector<std::string>{"solid"});
  EXPECT_EQ(c.allocation, VramAllocation{});
  ASSERT_EQ(c.faults.size(), 1u);
  EXPECT_EQ(c.faults[0].region, "");
  EXPECT_EQ(c.faults[0].reproductions, 1);
  EXPECT_EQ(c.faults[0].expected, 12);
  EXPECT_TRUE(c.partitions.empty());
  EXPECT_FALSE(c.report_txt);
  EXPECT_EQ(mats_cycle_from_json(Json::array()), MatsCycle{});
}

}  // namespace
}  // namespace orvo::engines
