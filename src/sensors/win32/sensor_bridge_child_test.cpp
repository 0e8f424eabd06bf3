// The sensor programs' start on Windows with a real child: this test program again, which the
// seam tests' main turns into a child by ORVO_SEAM_CHILD (the bridge passes no arguments). Its
// output arrives on the two pipes, it runs in its own folder, its exit code is kept, and one
// that keeps running is ended when asked.
#include "sensors/sensor_bridge_child.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "testing/test_util.h"

namespace orvo::sensors::detail {
namespace {

std::filesystem::path this_program() {
  wchar_t buf[MAX_PATH * 2];
  const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH * 2);
  return std::filesystem::path(std::wstring(buf, n));
}

// Reads the stream until it ends or holds `want`, for up to a minute.
std::string read_until(SensorChild& child, SensorChild::Stream stream, const std::string& want) {
  std::string got;
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < until &&
         (want.empty() || got.find(want) == std::string::npos)) {
    if (child.read(stream, &got, 200) == SensorChild::Read::end) break;
  }
  return got;
}

TEST(WindowsSensorChild, OutputOnBothPipesFromItsOwnFolderAndItsExitCode) {
  testing::ScopedEnv as_child("ORVO_SEAM_CHILD", "talk");
  std::string error;
  const auto child = SensorChild::start({.program = this_program()}, &error);
  ASSERT_TRUE(child) << error;
  EXPECT_GT(child->pid(), 0);
  const std::string out = read_until(*child, SensorChild::Stream::out, "");
  const std::string err = read_until(*child, SensorChild::Stream::err, "");
  ASSERT_TRUE(child->wait(60));
  EXPECT_EQ(child->exit_code(), 7);
  EXPECT_EQ(err, "on stderr\r\n");
  const auto folder = this_program().parent_path().string();
  EXPECT_EQ(out.substr(0, 4 + folder.size()), "cwd=" + folder) << out;
}

TEST(WindowsSensorChild, RunningChildEndsWhenTerminated) {
  testing::ScopedEnv as_child("ORVO_SEAM_CHILD", "wait");
  std::string error;
  const auto child = SensorChild::start({.program = this_program()}, &error);
  ASSERT_TRUE(child) << error;
  EXPECT_NE(read_until(*child, SensorChild::Stream::out, "ready").find("ready"), std::string::npos);
  EXPECT_EQ(child->exit_code(), std::nullopt);
  child->terminate();
  ASSERT_TRUE(child->wait(60));
  EXPECT_EQ(child->exit_code(), 1);
  EXPECT_EQ(read_until(*child, SensorChild::Stream::out, ""), "");
}

TEST(WindowsSensorChild, WindowedChildHasNoPipesAndAMissingProgramSaysWhy) {
  testing::ScopedEnv as_child("ORVO_SEAM_CHILD", "talk");
  std::string error;
  const auto windowed = SensorChild::start(
      {.program = this_program(), .capture_output = false, .minimized = true}, &error);
  ASSERT_TRUE(windowed) << error;
  std::string out;
  EXPECT_EQ(windowed->read(SensorChild::Stream::out, &out, 10), SensorChild::Read::end);
  ASSERT_TRUE(windowed->wait(60));
  EXPECT_EQ(windowed->exit_code(), 7);

  testing::TempDir dir;
  EXPECT_FALSE(SensorChild::start({.program = dir / "missing.exe"}, &error));
  EXPECT_EQ(error.rfind("não foi possível iniciar ", 0), 0u) << error;
}

}  // namespace
}  // namespace orvo::sensors::detail
