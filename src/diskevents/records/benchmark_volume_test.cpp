#include "diskevents/records/benchmark_volume.h"

#include <gtest/gtest.h>

#include "diskevents/records/round_trip_test_util.h"

namespace orvo::diskevents {
namespace {

using records_test::expect_round_trip;

TEST(BenchmarkVolumeRecord, SizesKeepTheirWholeRange) {
  const BenchmarkVolume c{"C:\\", 214748364800, 214.748, true};
  EXPECT_EQ(common::dump(to_json(c)),
            R"({"root": "C:\\", "free_bytes": 214748364800, "free_gb": 214.748, )"
            R"("is_app_drive": true})");
  expect_round_trip(c, benchmark_volume_from_json);
  expect_round_trip(BenchmarkVolume{"/", 18446744073709551615ULL, 1.8e10, false},
                    benchmark_volume_from_json);
  EXPECT_EQ(benchmark_volume_from_json(common::Json::parse(R"({"free_bytes": -5})")).free_bytes,
            0u);
}

}  // namespace
}  // namespace orvo::diskevents
