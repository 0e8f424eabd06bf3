#include "engines/records/clear_hold.h"

#include <gtest/gtest.h>

namespace orvo::engines {
namespace {

using common::Json;

TEST(ClearHoldResult, BothFormsReadBackAsWritten) {
  ClearHoldResult stopped;
  stopped.hold_s = 300.0;
  stopped.pattern_count = 2;
  stopped.phases = {{"all-1s", 300.0, 0, false}, {"all-0s", 300.0, std::nullopt, true}};
  stopped.duration_s = 412.5;
  stopped.stopped = true;
  stopped.passed = false;
  stopped.message = "Hold VRAM claro: cancelado";
  ClearHoldResult skipped;
  skipped.skipped = true;
  skipped.message = "Hold VRAM claro: desligado";
  for (const auto& r : {stopped, skipped}) EXPECT_EQ(clear_hold_from_json(to_json(r)), r);

  EXPECT_EQ(common::dump(to_json(skipped)),
            R"({"mode": "vram_clear_hold", "skipped": true, "hold_s": 0.0, "errors": 0, )"
            R"("phases": [], "duration_s": 0.0, "passed": true, )"
            R"("message": "Hold VRAM claro: desligado"})");
  const std::string full =
      R"({"mode": "vram_clear_hold", "skipped": false, "hold_s": 300.0, "pattern_count": 2, )"
      R"("errors": 0, "phases": [{"pattern": "all-1s", "hold_s": 300.0, "errors": 0, )"
      R"("stopped": false}, {"pattern": "all-0s", "hold_s": 300.0, "errors": null, )"
      R"("stopped": true}], "duration_s": 412.5, "stopped": true, "passed": false, )"
      R"("message": "Hold VRAM claro: cancelado"})";
  EXPECT_EQ(common::dump(to_json(stopped)), full);
  EXPECT_EQ(common::dump(to_json(clear_hold_from_json(*common::parse_json(full)))), full);
}

TEST(ClearHoldResult, ReadingIsTolerantAndNeverCallsAMissingVerdictAPass) {
  const auto r = clear_hold_from_json(*common::parse_json(
      R"({"hold_s": "300", "errors": 7, "phases": [1, {"pattern": 2, "errors": "x"}], )"
      R"("message": null, "mode": "other", "extra": [1]})"));
  EXPECT_EQ(r.hold_s, 0.0);
  EXPECT_EQ(r.errors, 7);
  ASSERT_EQ(r.phases.size(), 1u);
  EXPECT_EQ(r.phases[0], ClearHoldPhase{});
  EXPECT_FALSE(r.passed);
  EXPECT_EQ(r.message, "");
  EXPECT_FALSE(clear_hold_from_json(Json("hold")).passed);
}

}  // namespace
}  // namespace orvo::engines
