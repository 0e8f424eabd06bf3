/*
 * Tests the instance lock between real processes, using a small child program that runs the check
 * and prints its answer. One helper runs a child to its end and returns the answer; the other
 * leaves a child alive and returns its pid, which the test must then kill and reap. The
 * planted-path cases call the check in this process, where each is expected to fail without
 * leaving a lock held.
 */
#include "window/shell/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "common/text.h"
#include "platform/process.h"
#include "testing/test_util.h"

// Declared by hand so that posix_spawn can pass this process's environment on to the child.
extern char** environ;

namespace orvo::window {
namespace {
namespace fs = std::filesystem;

const std::string kChild = ORVO_SINGLE_INSTANCE_CHILD;

// A copy of the program as far as the instance check, run to its end.
std::string check_in_child(const fs::path& user_dir) {
  const auto r = platform::run_process({kChild, user_dir.string()});
  return common::trim(r.out);
}

// A copy that keeps the lock until it is killed (with "release", that lets it go and lives on);
// returns its pid once it has said as many lines as that mode says.
pid_t holding_child(const fs::path& user_dir, std::string& said, std::string hold = "hold") {
  int out[2];
  if (::pipe(out) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child's standard output becomes the write end of the pipe, so its answer can be read here
  // while it goes on running.
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  // argv needs writable char pointers, so the path and program name are copied into local strings
  // that live past the spawn.
  std::string dir = user_dir.string();
  std::string prog = kChild;
  char* argv[] = {prog.data(), dir.data(), hold.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return -1;
  }
  char buf[64];
  std::string line;
  // The release mode prints "only_copy" and then "released"; waiting for the second line means the
  // lock is already gone when this returns.
  const auto lines = static_cast<std::ptrdiff_t>(hold == "release" ? 2 : 1);
  // A read may bring part of a line or several at once, so complete lines are counted over
  // everything received so far.
  while (std::count(line.begin(), line.end(), '\n') < lines) {
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    // The parent has closed its own write end, so a child that dies early gives end of file here
    // instead of a hang; said then holds whatever arrived.
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  said = common::trim(line);
  return pid;
}

TEST(SingleInstance, ASecondCopyIsRefusedUntilTheFirstDies) {
  testing::TempDir home;
  const fs::path user_dir = home / "AppData" / "Local" / "OrvoVantrex";  // made when missing
  std::string said;
  const pid_t first = holding_child(user_dir, said);
  ASSERT_GT(first, 0);
  EXPECT_EQ(said, "only_copy");
  EXPECT_EQ(check_in_child(user_dir), "another_copy_open");
  EXPECT_EQ(check_in_child(user_dir), "another_copy_open") << "a refused copy changes nothing";
  EXPECT_EQ(check_in_child(home / "another_user"), "only_copy") << "the lock is per user";

  // Killed outright, the first copy cleans nothing up: the kernel drops its lock.
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  int status = 0;
  // Reaping waits until the killed process is really gone, so the next check cannot race with its
  // dying lock.
  ASSERT_EQ(::waitpid(first, &status, 0), first);
  // A leftover file does not count as a running copy: what decides is the lock on it, not its
  // existence.
  EXPECT_TRUE(fs::exists(user_dir / SINGLE_INSTANCE_LOCK_FILE)) << "the file stays behind";
  EXPECT_EQ(check_in_child(user_dir), "only_copy");
}

// A closed window lets the lock go while the process still finishes its last work.
TEST(SingleInstance, ALockLetGoLetsTheNextCopyStartWhileTheFirstStillRuns) {
  testing::TempDir home;
  const fs::path user_dir = home / "OrvoVantrex";
  std::string said;
  const pid_t first = holding_child(user_dir, said, "release");
  ASSERT_GT(first, 0);
  EXPECT_EQ(said, "only_copy\nreleased");
  EXPECT_EQ(check_in_child(user_dir), "only_copy");
  // With WNOHANG, 0 means the child has not ended, so the success above came from the release and
  // not from its death.
  EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), 0) << "the first copy still runs";
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  ASSERT_EQ(::waitpid(first, nullptr, 0), first);
}

TEST(SingleInstance, APlantedLinkOrFolderIsNeverFollowed) {
  testing::TempDir home;
  testing::write_text(home / "elsewhere" / "target", "keep");
  const struct {
    std::string name;
    std::function<void(const fs::path&)> plant;
  } cases[] = {
      {"link at the lock name",
       [&](const fs::path& d) {
         fs::create_directories(d);
         // The link points to an existing file, so following it would succeed; only the refusal to
         // follow links makes this case fail.
         fs::create_symlink(home / "elsewhere" / "target", d / SINGLE_INSTANCE_LOCK_FILE);
       }},
      {"folder at the lock name",
       [](const fs::path& d) { fs::create_directories(d / SINGLE_INSTANCE_LOCK_FILE); }},
      {"fifo at the lock name",
       [](const fs::path& d) {
         fs::create_directories(d);
         // The non-blocking open keeps a fifo from stalling the start, and the regular-file test
         // then turns it away.
         ASSERT_EQ(::mkfifo((d / SINGLE_INSTANCE_LOCK_FILE).c_str(), 0600), 0);
       }},
      {"the per-user folder is a link",
       [&](const fs::path& d) {
         fs::create_directories(d.parent_path());
         // Here the target is a real folder, so the lock would be made inside it if the folder's
         // own link were followed.
         fs::create_symlink(home / "elsewhere", d);
       }},
  };
  int i = 0;
  for (const auto& c : cases) {
    // A numbered parent for each case keeps one planted object from affecting the next.
    const fs::path user_dir = home / std::to_string(i++) / "OrvoVantrex";
    c.plant(user_dir);
    EXPECT_EQ(acquire_single_instance(user_dir), InstanceCheck::check_failed) << c.name;
    EXPECT_TRUE(ensure_single_instance(InstanceCheck::check_failed)) << "the program goes on";
  }
  // Beyond the returned value, the link targets must be untouched: the file keeps its text and no
  // lock file appears in the linked folder.
  EXPECT_EQ(testing::slurp(home / "elsewhere" / "target"), "keep");
  EXPECT_FALSE(fs::exists(home / "elsewhere" / SINGLE_INSTANCE_LOCK_FILE));
  EXPECT_FALSE(ensure_single_instance(InstanceCheck::another_copy_open));
}

}  // namespace
}  // namespace orvo::window
