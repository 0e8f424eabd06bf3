#include "engines/records/cpu_progress.h"

#include <gtest/gtest.h>

#include <string>

namespace orvo::engines {
namespace {

TEST(CpuProgress, FirstAndLaterRecordsReadBackIntoTheSameText) {
  const std::string first =
      R"({"phase": "running", "mode": "stability", "verify": true, "matrix_n": 512, )"
      R"("fft_n": 16384, "rounds": 0, "detail": "perfil Estabilidade · n=512"})";
  const std::string later =
      R"({"phase": "running", "mode": "thermal", "verify": false, "rounds": 4096, )"
      R"("elapsed_s": 61.25, "detail": ""})";
  for (const auto& text : {first, later}) {
    const auto p = cpu_progress_from_json(*common::parse_json(text));
    EXPECT_EQ(common::dump(to_json(p)), text);
    EXPECT_EQ(cpu_progress_from_json(to_json(p)), p);
  }
  const auto p = cpu_progress_from_json(*common::parse_json(first));
  EXPECT_EQ(p.matrix_n, 512);
  EXPECT_FALSE(p.elapsed_s);
}

TEST(CpuProgress, WrongTypesKeepTheDefaults) {
  const auto p = cpu_progress_from_json(*common::parse_json(
      R"({"phase": null, "verify": "true", "matrix_n": 4294967296, "rounds": -3, "x": 1})"));
  EXPECT_EQ(p.phase, "running");
  EXPECT_FALSE(p.verify);
  EXPECT_FALSE(p.matrix_n);  // beyond the member's range
  EXPECT_EQ(p.rounds, -3);
  EXPECT_EQ(cpu_progress_from_json(common::Json("running")), CpuProgress{});
}

}  // namespace
}  // namespace orvo::engines
