// Linux side of the sensor programs: posix_spawn into a process group of its own (so ending it
// also ends anything it started and its pipes reach their end), pipes closed on exec so that
// programs other threads start never inherit them, and polling reads.
#include "sensors/sensor_bridge_child.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/posix/spawn_attr.h"

extern char** environ;

namespace orvo::sensors::detail {

struct SensorChild::Impl {
  pid_t pid = -1;
  int fds[2] = {-1, -1};  // stdout, stderr
  std::mutex mu;          // guards reaped/status: a reaped pid may belong to someone else
  bool reaped = false;
  int status = 0;

  // Reaps the child when it has ended; true when it has.
  bool poll_locked() {
    if (reaped) return true;
    int st = 0;
    const pid_t r = ::waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      reaped = true;
      status = st;
    } else if (r < 0 && errno == ECHILD) {
      reaped = true;  // reaped elsewhere; nothing more to learn about it
    }
    return reaped;
  }
  void signal_group(int sig) {
    std::lock_guard lock(mu);
    if (poll_locked()) return;
    ::kill(-pid, sig);
  }
};

SensorChild::SensorChild(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SensorChild::~SensorChild() {
  for (int& fd : impl_->fds) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  // A child still running is left as it is (its owner ends it); an ended one is reaped.
  std::lock_guard lock(impl_->mu);
  impl_->poll_locked();
}

std::shared_ptr<SensorChild> SensorChild::start(const ChildLaunch& launch, std::string* error) {
  auto fail = [&](const std::string& why) -> std::shared_ptr<SensorChild> {
    if (error) *error = why;
    return nullptr;
  };
  const std::string program = launch.program.string();
  int out[2] = {-1, -1}, err[2] = {-1, -1};
  if (launch.capture_output && (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)) {
    const int e = errno;
    for (int fd : {out[0], out[1], err[0], err[1]}) {
      if (fd >= 0) ::close(fd);
    }
    return fail(std::string("pipe: ") + std::strerror(e));
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (launch.capture_output) {
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  const std::string folder = launch.program.parent_path().string();
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&fa, folder.c_str());

  posix_spawnattr_t attr;
  platform::init_spawn_attr(attr, /*own_group=*/true);

  std::vector<char*> argv = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  for (int fd : {out[1], err[1]}) {
    if (fd >= 0) ::close(fd);
  }
  if (rc != 0) {
    for (int fd : {out[0], err[0]}) {
      if (fd >= 0) ::close(fd);
    }
    return fail("não foi possível iniciar " + program + ": " + std::strerror(rc));
  }
  auto impl = std::make_unique<Impl>();
  impl->pid = pid;
  impl->fds[0] = out[0];
  impl->fds[1] = err[0];
  return std::shared_ptr<SensorChild>(new SensorChild(std::move(impl)));
}

long SensorChild::pid() const { return impl_->pid; }

SensorChild::Read SensorChild::read(Stream stream, std::string* out, int timeout_ms) {
  const int fd = impl_->fds[stream == Stream::out ? 0 : 1];
  if (fd < 0) return Read::end;
  pollfd p{fd, POLLIN, 0};
  const int n = ::poll(&p, 1, timeout_ms);
  if (n == 0 || (n < 0 && errno == EINTR)) return Read::idle;
  if (n < 0) return Read::end;
  char buf[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got > 0) {
      out->append(buf, static_cast<std::size_t>(got));
      return Read::data;
    }
    if (got < 0 && errno == EINTR) continue;
    return Read::end;
  }
}

void SensorChild::close_stream(Stream stream) {
  int& fd = impl_->fds[stream == Stream::out ? 0 : 1];
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::optional<int> SensorChild::exit_code() {
  std::lock_guard lock(impl_->mu);
  if (!impl_->poll_locked()) return std::nullopt;
  const int st = impl_->status;
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return -WTERMSIG(st);
  return -1;
}

void SensorChild::terminate() { impl_->signal_group(SIGTERM); }

void SensorChild::kill() { impl_->signal_group(SIGKILL); }

bool SensorChild::wait(double timeout_s) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  for (;;) {
    {
      std::lock_guard lock(impl_->mu);
      if (impl_->poll_locked()) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void name_this_thread(std::string_view name) {
  // The kernel keeps 15 bytes of a thread's name.
  const std::string cut(name.substr(0, 15));
  ::pthread_setname_np(::pthread_self(), cut.c_str());
}

}  // namespace orvo::sensors::detail
