#include "engines/records/ram_consumers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvo::engines {
namespace {

using common::Json;

TEST(RamConsumers, RecordsReadBackIntoTheSameText) {
  const std::string snapshot =
      R"({"free_gb": 6.0, "used_percent": 62.5, "total_gb": 16.0, "top": [{"name": )"
      R"("chrome.exe", "mb": 900.0, "pids": [101, 102, 103], "safe": true, "count": 3}, )"
      R"({"name": "pid-107", "mb": 50.0, "pids": [107], "safe": false, "count": 1}]})";
  const auto s = ram_consumer_snapshot_from_json(*common::parse_json(snapshot));
  ASSERT_EQ(s.top.size(), 2u);
  EXPECT_EQ(s.top[0].pids, (std::vector<long>{101, 102, 103}));
  EXPECT_EQ(common::dump(to_json(s)), snapshot);
  EXPECT_EQ(ram_consumer_snapshot_from_json(to_json(s)), s);

  const std::string closed =
      R"J({"closed": ["sleep (4242)"], "failed": ["pid 17: processo não existe mais"], )J"
      R"J("closed_n": 1, "failed_n": 1})J";
  const auto r = ram_close_result_from_json(*common::parse_json(closed));
  EXPECT_EQ(common::dump(to_json(r)), closed);
  EXPECT_EQ(ram_close_result_from_json(to_json(r)), r);
}

TEST(RamConsumers, CloseRecordKeepsTheListItWasChosenFrom) {
  const std::string text =
      R"J({"before": {"free_gb": 3.25, "used_percent": 80.0, "total_gb": 16.0, "top": [{"name": )J"
      R"J("chrome.exe", "mb": 900.0, "pids": [101, 102], "safe": true, "count": 2}]}, )J"
      R"J("closed": ["chrome.exe (101)"], "failed": ["pid 102: processo não existe mais"]})J";
  const auto r = ram_close_record_from_json(*common::parse_json(text));
  EXPECT_EQ(r.before.top.at(0).pids, (std::vector<long>{101, 102}));
  EXPECT_EQ(common::dump(to_json(r)), text);
  EXPECT_EQ(ram_close_record_from_json(to_json(r)), r);
  // A report written before the record had its list: the texts still read.
  const auto bare = ram_close_record_from_json(
      *common::parse_json(R"J({"before": null, "closed": ["a (1)"], "failed": 3})J"));
  EXPECT_EQ(bare.before, RamConsumerSnapshot{});
  EXPECT_EQ(bare.closed, std::vector<std::string>{"a (1)"});
  EXPECT_TRUE(bare.failed.empty());
}

TEST(RamConsumers, StrayValuesAreSkipped) {
  const auto s = ram_consumer_snapshot_from_json(*common::parse_json(
      R"({"free_gb": "6", "top": ["x", {"name": "a.exe", "mb": "9", "pids": [1, "2", 3.5, 4], )"
      R"("count": 2}]})"));
  EXPECT_EQ(s.free_gb, 0.0);
  ASSERT_EQ(s.top.size(), 1u);
  EXPECT_EQ(s.top[0].name, "a.exe");
  EXPECT_EQ(s.top[0].mb, 0.0);
  EXPECT_EQ(s.top[0].pids, (std::vector<long>{1, 4}));
  EXPECT_EQ(s.top[0].count, 2);
  const auto r = ram_close_result_from_json(
      *common::parse_json(R"({"closed": "all", "failed": [1, "x"], "closed_n": true})"));
  EXPECT_TRUE(r.closed.empty());
  EXPECT_EQ(r.failed, std::vector<std::string>{"x"});
  EXPECT_EQ(r.closed_n, 0);
  EXPECT_EQ(ram_consumer_snapshot_from_json(Json::array()), RamConsumerSnapshot{});
}

}  // namespace
}  // namespace orvo::engines
