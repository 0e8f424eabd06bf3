// The settings and the profile saved by a process of their own: one that dies by SIGKILL while
// its new file is still under the temporary name, and one whose program folder is a read-only
// stick (a read-only bind mount in a mount namespace of the child's own).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "delivery/delivery_settings.h"
#include "delivery/workshop_profile.h"
#include "platform/process.h"
#include "testing/test_util.h"

extern char** environ;

namespace orvo::delivery {
namespace {

namespace fs = std::filesystem;

const std::string kChild = ORVO_SETTINGS_CHILD;
// Big enough that writing and flushing it takes far longer than the watcher takes to react.
constexpr std::size_t kPayload = 3u << 20;

pid_t spawn_child(std::vector<std::string> args) {
  args.insert(args.begin(), kChild);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, kChild.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Waits until a file whose name starts with prefix is created in dir; false after 30 s.
bool wait_for_created(int inotify_fd, const std::string& prefix) {
  alignas(inotify_event) char buf[4096];
  pollfd p{inotify_fd, POLLIN, 0};
  while (::poll(&p, 1, 30000) > 0) {
    const ssize_t n = ::read(inotify_fd, buf, sizeof buf);
    if (n <= 0) return false;
    for (ssize_t at = 0; at < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
      if (ev->len > 0 && std::string(ev->name).rfind(prefix, 0) == 0) return true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
  }
  return false;
}

bool leftover_temporary(const fs::path& dir, const std::string& prefix) {
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().rfind(prefix, 0) == 0) return true;
  }
  return false;
}

TEST(SettingsProcess, KilledBetweenWriteAndRenameLeavesTheOldOrTheNewFile) {
  const struct {
    const char* mode;
    std::string_view file;
  } writers[] = {{"profile", PROFILE_NAME}, {"results", TELEGRAM_NAME}};
  for (const auto& w : writers) {
    SCOPED_TRACE(w.mode);
    int mid_write = 0;
    for (int attempt = 0; attempt < 20 && mid_write < 2; ++attempt) {
      testing::TempDir tmp;
      const SettingsFolders where{tmp / "stick", tmp / "OrvoVantrex"};
      fs::create_directories(where.app_dir);
      // The old state: a profile, or a paired results channel.
      UserProfile old_profile;
      old_profile.display_name = "antigo";
      ASSERT_TRUE(save_profile(old_profile, where).ok());
      DeliverySettings paired;
      paired.results.enabled = true;
      paired.results.workshop_label = "antigo";
      paired.results.telegram.chat_id = "31337";
      ASSERT_TRUE(save_config(paired, where).ok());

      const int ino = ::inotify_init1(IN_CLOEXEC);
      ASSERT_GE(ino, 0);
      ASSERT_GE(::inotify_add_watch(ino, where.user_dir.c_str(), IN_CREATE), 0);
      const std::string tmp_prefix = std::string(w.file) + ".tmp";
      const pid_t pid = spawn_child(
          {w.mode, where.app_dir.string(), where.user_dir.string(), std::to_string(kPayload)});
      ASSERT_GT(pid, 0);
      const bool seen = wait_for_created(ino, tmp_prefix);
      ::kill(pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);
      ::close(ino);
      ASSERT_TRUE(seen);
      ASSERT_TRUE(WIFSIGNALED(status));
      if (leftover_temporary(where.user_dir, tmp_prefix)) ++mid_write;

      const std::string big(kPayload, 'N');
      const auto stored = read_json_object_file(where.user_dir / w.file);
      ASSERT_TRUE(stored.has_value()) << "the file must stay whole";
      if (std::string(w.mode) == "profile") {
        const std::string name = load_profile(where).display_name;
        EXPECT_TRUE(name == "antigo" || name == big);
      } else {
        const DeliverySettings s = load_config(where);
        EXPECT_TRUE(s.results.workshop_label == "antigo" || s.results.workshop_label == big);
        EXPECT_EQ(results_chat_id(s), "31337") << "the pairing survives";
      }
    }
    EXPECT_GE(mid_write, 1) << "no kill landed while the new file was still being written";
  }
}

// The profile and logo stay per-user; a pairing kept only there would be one the PC's user could
// plant, so it is refused with the reason.
TEST(SettingsProcess, ReadOnlyStickKeepsTheProfilePerUserAndRefusesAPairingThere) {
  if (::geteuid() != 0) GTEST_SKIP() << "a bind mount needs root";
  testing::TempDir tmp;
  const SettingsFolders where{tmp / "stick", tmp / "OrvoVantrex"};
  fs::create_directories(where.app_dir);
  const auto r =
      platform::run_process({kChild, "readonly", where.app_dir.string(), where.user_dir.string(),
                             (fs::path(ORVO_TESTDATA) / "round_logo.png").string()});
  if (r.status == platform::RunResult::Status::exited && r.exit_code == 77) {
    GTEST_SKIP() << "this machine refuses a private mount namespace (unshare)";
  }
  ASSERT_TRUE(r.ok()) << r.error << r.err;
  EXPECT_TRUE(r.out.starts_with("profile ok\nlogo ok\nresults não foi possível gravar " +
                                (where.app_dir / "telegram.json").string() + " ("))
      << r.out;
  EXPECT_TRUE(fs::is_empty(where.app_dir)) << "nothing on the stick, no probe file left";
  const UserProfile p = load_profile(where);
  EXPECT_EQ(p.email, "oficina@exemplo.com");
  EXPECT_TRUE(p.has_logo);
  EXPECT_EQ(logo_path(where), logo_storage_path(where));
  EXPECT_EQ(results_chat_id(load_config(where)), "");
}

}  // namespace
}  // namespace orvo::delivery
