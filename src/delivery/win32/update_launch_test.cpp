// The apply script's start on Windows: the interpreter comes from the system folder only, so a
// cmd.exe planted in the program folder (where a search by name looks first) is never started,
// and any other interpreter is refused before anything runs.
#include "delivery/update_launch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "testing/test_util.h"

namespace orvo::delivery {
namespace {

TEST(WindowsApplyLaunch, RunsTheSystemCmdInTheGivenFolderNotOnePlantedThere) {
  testing::TempDir dir;
  testing::write_text(dir / "cmd.exe", "not a program");
  const ApplyLaunch launch{
      .program = "cmd.exe", .command_line = "cmd.exe /d /c echo ran>ran.txt", .cwd = dir.path()};
  // A start by name would look in this process's working folder first, and fail on the planted
  // file.
  const auto here = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const std::string started = detail::start_apply_script(launch);
  std::filesystem::current_path(here);
  ASSERT_EQ(started, "");
  // The script is not waited for: look for its mark for a while.
  std::string mark;
  for (int i = 0; i < 600 && mark.rfind("ran", 0) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    mark = testing::slurp(dir / "ran.txt");
  }
  EXPECT_EQ(mark.substr(0, 3), "ran");
}

TEST(WindowsApplyLaunch, RefusesEveryInterpreterButTheSystemOnes) {
  testing::TempDir dir;
  for (const char* program : {"C:\\Users\\Public\\cmd.exe", "update_apply.bat", "pwsh.exe", ""}) {
    const ApplyLaunch launch{
        .program = program, .command_line = "cmd.exe /d /c echo ran>ran.txt", .cwd = dir.path()};
    EXPECT_EQ(detail::start_apply_script(launch),
              "interpretador do script de atualização não encontrado")
        << program;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_FALSE(std::filesystem::exists(dir / "ran.txt"));
}

TEST(WindowsApplyLaunch, FolderThatDoesNotExistIsAFailureWithItsCode) {
  testing::TempDir dir;
  const ApplyLaunch launch{
      .program = "cmd.exe", .command_line = "cmd.exe /d /c exit 0", .cwd = dir / "missing"};
  EXPECT_EQ(detail::start_apply_script(launch).rfind(
                "não foi possível iniciar o script de atualização (erro ", 0),
            0u);
}

}  // namespace
}  // namespace orvo::delivery
