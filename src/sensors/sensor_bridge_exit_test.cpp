// The process's bridge at process exit: a real program returns from main while the helper it
// reads still runs and ignores the request to end.
#include <gtest/gtest.h>

#include "platform/process.h"
#include "sensors/sensor_bridge_test_util.h"

namespace orvo::sensors {
namespace {

using testing_support::FakeHelper;
using testing_support::process_gone;

TEST(SensorBridgeExit, ExitEndsTheHelperAndTheSupervisor) {
  FakeHelper h;
  h.plan(
      "ignore-term\n"
      R"(out {"cpu_package_temperature_c": 48})"
      "\nhang\n");
  platform::RunOptions opts;
  opts.timeout = std::chrono::seconds(30);
  const auto res = platform::run_process({ORVO_SENSOR_BRIDGE_CHILD, h.path().string()}, opts);
  // A supervisor thread still joinable at exit would abort the program.
  ASSERT_EQ(res.status, platform::RunResult::Status::exited) << res.error << res.err;
  EXPECT_EQ(res.exit_code, 0) << res.err;
  EXPECT_EQ(res.out, "ready\n");
  const auto starts = h.starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_TRUE(process_gone(starts[0]));
}

}  // namespace
}  // namespace orvo::sensors
