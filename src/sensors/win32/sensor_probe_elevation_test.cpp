// The shell's elevation request with a program that is not there: refused, so the capture tool
// goes on without the rights instead of ending.
#include "sensors/sensor_probe_elevation.h"

#include <gtest/gtest.h>

#include "testing/test_util.h"

namespace orvo::sensors::sensor_probe {
namespace {

TEST(WindowsElevation, MissingProgramIsRefused) {
  testing::TempDir dir;
  EXPECT_FALSE(shell_run_elevated(dir / "missing.exe", "\"--probe\"", dir.path()));
}

}  // namespace
}  // namespace orvo::sensors::sensor_probe
