// The one-copy lock on Windows with real second copies: this test program again, which the seam
// tests' main turns into a copy that takes the lock (ORVO_SEAM_CHILD names what it does). The
// lock is a named mutex of the system, so the next copy is admitted however the holder ends.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "common/text.h"
#include "platform/process.h"
#include "seam_child.h"
#include "testing/test_util.h"
#include "window/shell/single_instance.h"

namespace orvo::window {
namespace {

const char* outcome(InstanceCheck check) {
  switch (check) {
    case InstanceCheck::only_copy:
      return "only_copy";
    case InstanceCheck::another_copy_open:
      return "another_copy_open";
    case InstanceCheck::check_failed:
      return "check_failed";
  }
  return "?";
}

// The copies: one that only checks, one that holds the lock until it is ended, and one that lets
// it go and lives on (as a closed window still finishing a report).
int say_check(bool release, bool live_on) {
  std::printf("%s\n", outcome(acquire_single_instance({})));
  std::fflush(stdout);
  if (release) {
    release_single_instance();
    std::printf("released\n");
    std::fflush(stdout);
  }
  if (live_on) std::this_thread::sleep_for(std::chrono::minutes(2));
  return 0;
}
[[maybe_unused]] const bool kChecks =
    seam::add_child_action("instance-check", [] { return say_check(false, false); });
[[maybe_unused]] const bool kHolds =
    seam::add_child_action("instance-hold", [] { return say_check(false, true); });
[[maybe_unused]] const bool kLetsGo =
    seam::add_child_action("instance-release", [] { return say_check(true, true); });

std::filesystem::path this_program() {
  wchar_t buf[MAX_PATH * 2];
  const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH * 2);
  return std::filesystem::path(std::wstring(buf, n));
}

// A copy run to its end: what its check said.
std::string check_in_child() {
  platform::RunOptions opts;
  opts.env = {{"ORVO_SEAM_CHILD", "instance-check"}};
  const auto r = platform::run_process({this_program().string()}, opts);
  return r.ok() ? common::trim(r.out) : "did not run: " + r.error;
}

// A copy that goes on running, with what it said in its first lines; ended with the test.
class RunningCopy {
 public:
  RunningCopy(const char* action, int lines) {
    testing::ScopedEnv as_child("ORVO_SEAM_CHILD", action);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return;
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = write_end;
    std::wstring command = L"\"" + this_program().wstring() + L"\"";
    PROCESS_INFORMATION pi{};
    const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
    CloseHandle(write_end);
    if (started) {
      process_ = pi.hProcess;
      CloseHandle(pi.hThread);
      char buf[64];
      DWORD n = 0;
      while (std::count(said_.begin(), said_.end(), '\n') < lines &&
             ReadFile(read_end, buf, sizeof buf, &n, nullptr) && n > 0) {
        said_.append(buf, n);
      }
      said_ = common::trim(said_);
    }
    CloseHandle(read_end);
  }
  ~RunningCopy() { end(); }
  RunningCopy(const RunningCopy&) = delete;
  RunningCopy& operator=(const RunningCopy&) = delete;

  const std::string& said() const { return said_; }
  bool running() const { return process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }
  // Ends it outright, as a crash would: it lets nothing go itself.
  void end() {
    if (!process_) return;
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, 60000);
    CloseHandle(process_);
    process_ = nullptr;
  }

 private:
  HANDLE process_ = nullptr;
  std::string said_;
};

TEST(WindowsSingleInstance, ASecondCopyIsRefusedUntilTheFirstIsEnded) {
  RunningCopy first("instance-hold", 1);
  ASSERT_TRUE(first.running());
  EXPECT_EQ(first.said(), "only_copy");
  EXPECT_EQ(check_in_child(), "another_copy_open");
  EXPECT_EQ(acquire_single_instance({}), InstanceCheck::another_copy_open) << "this process too";
  EXPECT_EQ(check_in_child(), "another_copy_open") << "a refused copy changes nothing";
  first.end();
  EXPECT_EQ(check_in_child(), "only_copy");
}

TEST(WindowsSingleInstance, ALockLetGoAdmitsTheNextCopyWhileTheFirstStillRuns) {
  RunningCopy first("instance-release", 2);
  EXPECT_EQ(first.said(), "only_copy\r\nreleased");
  EXPECT_EQ(check_in_child(), "only_copy");
  EXPECT_TRUE(first.running());
}

TEST(WindowsSingleInstance, ThisProcessHoldsTheLockUntilItLetsGo) {
  ASSERT_EQ(acquire_single_instance({}), InstanceCheck::only_copy);
  EXPECT_EQ(check_in_child(), "another_copy_open");
  release_single_instance();
  release_single_instance();  // without the lock: nothing
  EXPECT_EQ(check_in_child(), "only_copy");
  ASSERT_EQ(acquire_single_instance({}), InstanceCheck::only_copy) << "taken again after a release";
  release_single_instance();
}

}  // namespace
}  // namespace orvo::window
