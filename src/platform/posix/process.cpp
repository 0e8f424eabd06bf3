// Linux side of the child-process runner: posix_spawn into a process group of its own, pipes for
// stdin, stdout and stderr, and a poll loop that enforces the time-out.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/posix/child_env.h"
#include "platform/posix/spawn_attr.h"

extern char** environ;

namespace orvo::platform {
namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
  int r = -1, w = -1;
  bool open() { return ::pipe2(&r, O_CLOEXEC) == 0; }
  void close_all() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
    r = w = -1;
  }
};

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

RunResult run_process(const std::vector<std::string>& argv, const RunOptions& opts) {
  RunResult res;
  if (argv.empty()) {
    res.error = "nenhum programa indicado";
    return res;
  }
  const auto exe = find_program(argv[0]);
  if (!exe) {
    res.error = "programa não encontrado: " + argv[0];
    return res;
  }

  Pipe in, out, err;
  if (!in.open() || !out.open() || !err.open()) {
    res.error = std::string("pipe: ") + std::strerror(errno);
    in.close_all();
    out.close_all();
    err.close_all();
    return res;
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in.r, 0);
  posix_spawn_file_actions_adddup2(&fa, out.w, 1);
  posix_spawn_file_actions_adddup2(&fa, err.w, 2);
  if (opts.cwd) posix_spawn_file_actions_addchdir_np(&fa, opts.cwd->c_str());

  posix_spawnattr_t attr;
  init_spawn_attr(attr, /*own_group=*/true);  // so a time-out can end its children too

  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  const auto env = child_environment(opts.env);
  std::vector<char*> cenv;
  for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, exe->c_str(), &fa, &attr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(in.r);
  ::close(out.w);
  ::close(err.w);
  in.r = out.w = err.w = -1;
  if (rc != 0) {
    res.error = "não foi possível iniciar " + argv[0] + ": " + std::strerror(rc);
    in.close_all();
    out.close_all();
    err.close_all();
    return res;
  }
  res.status = RunResult::Status::exited;

  set_nonblocking(in.w);
  set_nonblocking(out.r);
  set_nonblocking(err.r);
  std::size_t in_off = 0;
  if (opts.stdin_data.empty()) {
    ::close(in.w);
    in.w = -1;
  }

  const auto deadline = Clock::now() + opts.timeout;
  std::optional<Clock::time_point> reaped_at;
  bool exited = false, timed_out = false;
  int wstatus = 0;
  char buf[65536];

  auto drain = [&](int& fd, std::string& dst) {
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        const auto room =
            opts.max_output_bytes > dst.size() ? opts.max_output_bytes - dst.size() : 0;
        dst.append(buf, std::min<std::size_t>(room, static_cast<std::size_t>(n)));
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        ::close(fd);
        fd = -1;
      }
      return;
    }
  };

  while (out.r >= 0 || err.r >= 0 || !exited) {
    if (!exited && ::waitpid(pid, &wstatus, WNOHANG) == pid) {
      exited = true;
      reaped_at = Clock::now();
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      timed_out = !exited;
      break;
    }
    // A grandchild that keeps the pipes open must not hold us past a short grace period.
    if (exited && now - *reaped_at > std::chrono::milliseconds(500)) break;
    if (exited && out.r < 0 && err.r < 0) break;

    pollfd fds[3];
    int nfds = 0;
    if (out.r >= 0) fds[nfds++] = {out.r, POLLIN, 0};
    if (err.r >= 0) fds[nfds++] = {err.r, POLLIN, 0};
    if (in.w >= 0) fds[nfds++] = {in.w, POLLOUT, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    const int wait_ms = static_cast<int>(std::min<long long>(left, exited ? 50 : 20));
    ::poll(fds, static_cast<nfds_t>(nfds), nfds ? wait_ms : wait_ms);
    if (out.r >= 0) drain(out.r, res.out);
    if (err.r >= 0) drain(err.r, res.err);
    if (in.w >= 0) {
      const ssize_t n =
          ::write(in.w, opts.stdin_data.data() + in_off, opts.stdin_data.size() - in_off);
      if (n > 0) in_off += static_cast<std::size_t>(n);
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || in_off >= opts.stdin_data.size()) {
        ::close(in.w);
        in.w = -1;
      }
    }
  }

  // End whatever is left of the group: the child on time-out, stray grandchildren otherwise.
  ::kill(-pid, SIGKILL);
  if (!exited) ::waitpid(pid, &wstatus, 0);
  if (out.r >= 0) drain(out.r, res.out);
  if (err.r >= 0) drain(err.r, res.err);
  in.close_all();
  out.close_all();
  err.close_all();

  if (timed_out) {
    res.status = RunResult::Status::timed_out;
    res.error = "tempo esgotado após " + std::to_string(opts.timeout.count()) + " ms";
  } else if (WIFEXITED(wstatus)) {
    res.exit_code = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    res.status = RunResult::Status::signaled;
    res.error = std::string("encerrado pelo sinal ") + ::strsignal(WTERMSIG(wstatus));
  }
  return res;
}

}  // namespace orvo::platform
