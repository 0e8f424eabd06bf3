#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <thread>

#include "platform/files.h"
#include "platform/system.h"

namespace orvo::platform {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path temp_folder() {
  char tmpl[] = "/tmp/orvo_proc_XXXXXX";
  return ::mkdtemp(tmpl);
}

// Whether the process is gone (or a zombie waiting for init) within `limit`.
bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
    std::string s;
    std::getline(st, s);
    if (!st || s.find(") Z") != std::string::npos) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// The number a process wrote to `p` once it is complete (up to 10 s).
std::optional<pid_t> wait_pid_file(const fs::path& p) {
  for (int i = 0; i < 500; ++i) {
    if (const auto text = read_file(p); text && !text->empty() && text->back() == '\n') {
      return static_cast<pid_t>(std::stol(*text));
    }
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

TEST(Process, StdoutAndStderrStayApartWithExitCode) {
  const auto r = run_process({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"});
  EXPECT_EQ(r.status, RunResult::Status::exited);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_TRUE(r.started());
  EXPECT_FALSE(r.ok());
}

TEST(Process, StdinEnvAndWorkingFolder) {
  RunOptions o;
  o.stdin_data = std::string(200000, 'x');  // larger than a pipe buffer
  o.env["ORVO_T"] = "valor";
  o.cwd = "/tmp";
  const auto r = run_process({"/bin/sh", "-c", "wc -c; echo $ORVO_T; pwd"}, o);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.out, "200000\nvalor\n/tmp\n");
}

TEST(Process, MissingProgramCouldNotStart) {
  const auto r = run_process({"orvo-no-such-program-xyz"});
  EXPECT_EQ(r.status, RunResult::Status::could_not_start);
  EXPECT_FALSE(r.started());
  EXPECT_FALSE(r.error.empty());
  const auto r2 = run_process({"/nonexistent/prog"});
  EXPECT_FALSE(r2.started());
}

TEST(Process, TimeOutKillsTheWholeTree) {
  const auto dir = temp_folder();
  const auto pidfile = dir / "grandchild.pid";
  RunOptions o;
  o.timeout = 400ms;
  const auto t0 = std::chrono::steady_clock::now();
  const auto r = run_process(
      {"/bin/sh", "-c", "sleep 30 & echo $! > '" + pidfile.string() + "'; sleep 30"}, o);
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(r.status, RunResult::Status::timed_out);
  EXPECT_LT(took, 5s);
  const auto text = read_file(pidfile);
  ASSERT_TRUE(text);
  const pid_t grandchild = std::stoi(*text);
  // The grandchild was in the same group: it must be gone (reaped by init shortly after).
  EXPECT_TRUE(ends_within(grandchild, 1s));
  fs::remove_all(dir);
}

// A worker killed together with its window (or alone) gets no chance to end what it started: the
// programs it runs end with it instead of living on without their time-out. The starter here is
// this test run again in a child process, which a real signal then kills.
TEST(Process, AProgramEndsWithTheProcessThatStartedIt) {
  constexpr const char* kSelf = "Process.AProgramEndsWithTheProcessThatStartedIt";
  if (const auto dir = get_env("ORVO_TEST_STARTER_DIR")) {
    std::ofstream(fs::path(*dir) / "starter.pid") << ::getpid() << "\n";
    RunOptions o;
    o.timeout = 60s;
    run_process({"/bin/sh", "-c", "echo $$ > '" + *dir + "/program.pid'; exec sleep 30"}, o);
    return;
  }
  const auto dir = temp_folder();
  std::thread starter([&] {
    RunOptions o;
    o.timeout = 60s;
    o.env = {{"ORVO_TEST_STARTER_DIR", dir.string()}};
    run_process({executable_path().string(), std::string("--gtest_filter=") + kSelf}, o);
  });
  const auto starter_pid = wait_pid_file(dir / "starter.pid");
  const auto program_pid = wait_pid_file(dir / "program.pid");
  if (starter_pid) ::kill(*starter_pid, SIGKILL);
  starter.join();
  ASSERT_TRUE(starter_pid && program_pid);
  EXPECT_TRUE(ends_within(*program_pid, 5s));
  fs::remove_all(dir);
}

TEST(Process, BackgroundGrandchildDoesNotHoldTheCallerUntilTimeOut) {
  RunOptions o;
  o.timeout = 20s;
  const auto t0 = std::chrono::steady_clock::now();
  const auto r = run_process({"/bin/sh", "-c", "sleep 30 & echo done"}, o);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.out, "done\n");
}

TEST(Process, FindProgramIgnoresRelativePathEntries) {
  const auto dir = temp_folder();
  const auto exe = dir / "orvotool";
  { std::ofstream(exe) << "#!/bin/sh\n"; }
  fs::permissions(exe, fs::perms::owner_all);
  std::ofstream(dir / "plain") << "x";  // not executable
  EXPECT_EQ(find_program("orvotool", dir.string()), exe);
  EXPECT_EQ(find_program("plain", dir.string()), std::nullopt);
  // Relative entries and the current folder are never searched.
  const auto old = fs::current_path();
  fs::current_path(dir);
  EXPECT_EQ(find_program("orvotool", ".:bin:"), std::nullopt);
  EXPECT_EQ(find_program("orvotool", ""), std::nullopt);
  fs::current_path(old);
  EXPECT_EQ(find_program(exe.string(), ""), exe);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orvo::platform
