// Test-only: scratch rules confined to folders of a test's own. A storage test that passes this
// context purges only there, never this machine's "/" or temporary folder (where other programs'
// files, and other test runs', may sit under the names the purge takes).
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "diskevents/scratch.h"
#include "platform/system.h"
#include "testing/test_util.h"

namespace orvo::diskevents {

class OwnScratchRoots {
 public:
  OwnScratchRoots() {
    for (const auto& d : {sys(), temp(), user()}) std::filesystem::create_directories(d);
    ctx_.system_root = ctx_.c_root = sys();
    ctx_.temp_dir = temp();
    ctx_.user_dir = user();
    ctx_.pid = platform::current_pid();
    ctx_.drive_of = [](const std::filesystem::path&) { return std::string(); };
    ctx_.drive_type = [](const std::string&) { return 0; };
    ctx_.drive_root = [](const std::string& d) { return std::filesystem::path(d); };
    ctx_.fixed_roots = [] { return std::vector<std::string>(); };
  }
  const ScratchContext& ctx() const { return ctx_; }
  std::filesystem::path sys() const { return tmp_ / "sys"; }
  std::filesystem::path temp() const { return tmp_ / "temp"; }
  std::filesystem::path user() const { return tmp_ / "user"; }
  // Nothing was left in, or fell back to, any of the roots.
  bool untouched() const {
    for (const auto& d : {sys(), temp(), user()}) {
      if (!std::filesystem::is_empty(d)) return false;
    }
    return true;
  }

 private:
  testing::TempDir tmp_;
  ScratchContext ctx_;
};

namespace detail {

inline bool write_proc(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// In the child: a mount namespace of its own (and a user namespace when not root), in which dir
// is a read-only bind mount of itself. Empty on success, else why not.
inline std::string enter_read_only_mount(const std::filesystem::path& dir) {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (uid == 0) {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
  } else {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      return std::string("unshare (user namespace): ") + std::strerror(errno);
    }
    if (!write_proc("/proc/self/setgroups", "deny") ||
        !write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return "id maps refused";
    }
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("private mounts: ") + std::strerror(errno);
  }
  if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    return std::string("bind: ") + std::strerror(errno);
  }
  // A remount inside a user namespace must keep the flags the outer mount locked.
  struct statvfs vfs {};
  unsigned long keep = 0;
  if (::statvfs(dir.c_str(), &vfs) == 0) {
    if (vfs.f_flag & ST_NOSUID) keep |= MS_NOSUID;
    if (vfs.f_flag & ST_NODEV) keep |= MS_NODEV;
    if (vfs.f_flag & ST_NOEXEC) keep |= MS_NOEXEC;
  }
  if (::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | keep, nullptr) !=
      0) {
    return std::string("read-only remount: ") + std::strerror(errno);
  }
  return {};
}

}  // namespace detail

// Runs fn in a child process in which dir is a read-only mount, as a file system remounted
// read-only after errors is, and returns what fn returned. When this machine cannot make such a
// mount, returns "skip: " and why.
inline std::string in_read_only_mount(const std::filesystem::path& dir,
                                      const std::function<std::string()>& fn) {
  int fds[2];
  if (::pipe(fds) != 0) return "skip: pipe";
  const pid_t pid = ::fork();
  if (pid < 0) return "skip: fork";
  if (pid == 0) {
    ::close(fds[0]);
    std::string out = detail::enter_read_only_mount(dir);
    out = out.empty() ? fn() : "skip: " + out;
    const ssize_t w = ::write(fds[1], out.data(), out.size());
    ::_exit(w == static_cast<ssize_t>(out.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

}  // namespace orvo::diskevents
