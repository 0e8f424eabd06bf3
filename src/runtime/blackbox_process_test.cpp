// The journal across real processes: workers writing through worker_log, and a main process
// that dies by SIGKILL in the middle of a session, as seen by the next process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "common/regex.h"
#include "common/text.h"
#include "platform/files.h"
#include "platform/process.h"
#include "runtime/blackbox.h"
#include "testing/test_util.h"

extern char** environ;

namespace orvo::runtime {
namespace {
namespace fs = std::filesystem;

const std::string kChild = ORVO_BLACKBOX_CHILD;

std::string read(const fs::path& p) { return platform::read_file(p).value_or("<missing>"); }

platform::RunResult run_child(const std::vector<std::string>& args,
                              platform::RunOptions opts = {}) {
  std::vector<std::string> argv{kChild};
  argv.insert(argv.end(), args.begin(), args.end());
  opts.timeout = std::chrono::seconds(60);
  return platform::run_process(argv, opts);
}

// Starts the child with its stdout on a pipe, waits for its "ready" line and kills it.
bool run_and_kill(const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  std::vector<std::string> all{kChild};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, kChild.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return false;
  }
  std::string out;
  pollfd p{fds[0], POLLIN, 0};
  while (out.find("ready\n") == std::string::npos && ::poll(&p, 1, 30000) > 0) {
    char buf[64];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out.find("ready\n") != std::string::npos && WIFSIGNALED(status) &&
         WTERMSIG(status) == SIGKILL;
}

class JournalProcesses : public ::testing::Test {
 protected:
  testing::ScopedEnv dir_env_{std::string(BLACKBOX_DIR_ENV), std::nullopt};
  testing::ScopedEnv local_env_{std::string(ALLOW_LOCAL_BLACKBOX_ENV), std::nullopt};
  testing::ScopedEnv usb_env_{"ORVOVANTREX_USB_FAST", "0"};
  testing::TempDir tmp_;
  fs::path a_ = tmp_ / "a", b_ = tmp_ / "b";
};

TEST_F(JournalProcesses, WorkerLinesReachOnlyThePrimaryRoot) {
  Blackbox journal({a_, b_});  // points the workers at a_
  journal.log("principal");
  const auto r = run_child({"worker", "CPU 2: ciclo", "1"});
  ASSERT_TRUE(r.ok()) << r.error << r.err;
  const common::Regex line(R"(\d\d:\d\d:\d\d  CPU 2: ciclo 0\n)");
  EXPECT_TRUE(line.full_match(read(a_ / "HEARTBEAT.txt"))) << read(a_ / "HEARTBEAT.txt");
  const auto live = common::split_lines(read(a_ / "LIVE.txt"));
  ASSERT_EQ(live.size(), 2u);
  EXPECT_TRUE(line.full_match(live[1] + "\n"));
  EXPECT_EQ(common::split_lines(read(b_ / "LIVE.txt")).size(), 1u);
  EXPECT_FALSE(fs::exists(b_ / "HEARTBEAT.txt"));
}

TEST_F(JournalProcesses, WorkerWithoutJournalFolderDoesNothing) {
  Blackbox journal({a_});
  platform::RunOptions opts;
  opts.env[std::string(BLACKBOX_DIR_ENV)] = "";  // an empty value unsets it in the child
  const auto r = run_child({"worker", "nada", "3"}, opts);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_FALSE(fs::exists(a_ / "LIVE.txt"));
  EXPECT_FALSE(fs::exists(a_ / "HEARTBEAT.txt"));
}

TEST_F(JournalProcesses, WriteProtectedProgramFolderSendsWorkersToTheUserRoot) {
  const auto program = tmp_ / "prog", user = tmp_ / "user";
  testing::write_text(program / "blackbox", "a file where the folder should be");
  Blackbox journal(default_blackbox_roots(program, user));
  ASSERT_EQ(journal.roots(), std::vector<fs::path>{user / "blackbox"});
  ASSERT_TRUE(run_child({"worker", "RAM 1: padrão", "1"}).ok());
  EXPECT_NE(read(user / "blackbox" / "LIVE.txt").find("  RAM 1: padrão 0"), std::string::npos);
}

TEST_F(JournalProcesses, ConcurrentWritersLeaveWholeLinesAndAWholeHeartbeat) {
  Blackbox journal({a_});
  const common::Regex line(R"(\d\d:\d\d:\d\d  (a|b{57}) \d+)");
  auto whole_beat = [&](const std::string& beat) {
    return beat.ends_with("\n") && line.full_match(beat.substr(0, beat.size() - 1));
  };
  // A reader sees the heartbeat as whichever writer replaced it last, never a mix of two.
  std::atomic<bool> writing{true};
  std::vector<std::string> torn;
  std::thread reader([&] {
    while (writing) {
      if (auto beat = platform::read_file(a_ / "HEARTBEAT.txt"); beat && !whole_beat(*beat)) {
        torn.push_back(*beat);
      }
    }
  });
  auto writer = [](std::string tag) { return run_child({"worker", tag, "150"}).ok(); };
  bool ok1 = false, ok2 = false;
  std::thread t1([&] { ok1 = writer("a"); });
  std::thread t2([&] { ok2 = writer(std::string(57, 'b')); });
  t1.join();
  t2.join();
  writing = false;
  reader.join();
  ASSERT_TRUE(ok1 && ok2);
  EXPECT_TRUE(torn.empty()) << torn.size() << " torn, e.g. " << torn.front();
  EXPECT_TRUE(whole_beat(read(a_ / "HEARTBEAT.txt"))) << read(a_ / "HEARTBEAT.txt");
  const auto live = common::split_lines(read(a_ / "LIVE.txt"));
  EXPECT_EQ(live.size(), 300u);
  for (const auto& l : live) ASSERT_TRUE(line.full_match(l)) << l;
  for (const auto& e : fs::directory_iterator(a_)) {
    EXPECT_TRUE(e.path().filename() == "LIVE.txt" || e.path().filename() == "HEARTBEAT.txt")
        << e.path();
  }
}

TEST_F(JournalProcesses, KilledSessionIsReportedByTheNextProcess) {
  ASSERT_TRUE(run_and_kill({"session", "GPU", a_.string(), b_.string()}));
  Blackbox next({a_, b_});
  const auto info = next.check_unclean_shutdown();
  ASSERT_TRUE(info);
  // Both roots hold the same lines: the later root wins the tie.
  EXPECT_EQ(info->root, b_.string());
  EXPECT_EQ(common::get_string(info->session, "status"), "RUNNING");
  EXPECT_EQ(common::get_string(info->session, "test"), "GPU");
  ASSERT_EQ(info->tail.size(), 7u);
  EXPECT_TRUE(info->tail.front().starts_with("===== Orvo Vantrex 1.1.76 · sessão "));
  EXPECT_TRUE(info->tail.back().ends_with("  CPU 1: carga iniciada"));
  EXPECT_TRUE(info->heartbeat.ends_with("  CPU 1: 42%"));

  // One more line in the first root: now it holds the longer tail and is reported.
  testing::write_text(a_ / "LIVE.txt", read(a_ / "LIVE.txt") + "12:00:00  mais uma\n");
  EXPECT_EQ(next.check_unclean_shutdown()->root, a_.string());
}

TEST_F(JournalProcesses, CleanlyEndedSessionIsNotReported) {
  const auto r = run_child({"clean", "CPU", a_.string(), b_.string()});
  ASSERT_TRUE(r.ok()) << r.error << r.err;
  EXPECT_FALSE(Blackbox({a_, b_}).check_unclean_shutdown());
}

}  // namespace
}  // namespace orvo::runtime
