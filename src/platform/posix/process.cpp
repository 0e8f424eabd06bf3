// Linux side of the child-process runner: vfork and exec into a process group of its own with a
// parent-death signal, pipes for stdin, stdout and stderr, and a poll loop that enforces the
// time-out.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/posix/child_env.h"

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

// The child's standard streams; after the spawn only our ends (in.w, out.r, err.r) stay open.
struct ChildPipes {
  Pipe in, out, err;
  bool open() { return in.open() && out.open() && err.open(); }
  void close_all() {
    in.close_all();
    out.close_all();
    err.close_all();
  }
};

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

void close_fd(int& fd) {
  ::close(fd);
  fd = -1;
}

// A null-terminated array of pointers into `strings`, which must outlive it.
std::vector<char*> c_array(const std::vector<std::string>& strings) {
  std::vector<char*> v;
  for (const auto& s : strings) v.push_back(const_cast<char*>(s.c_str()));
  v.push_back(nullptr);
  return v;
}

// What the child side of a start needs, all made before the fork: between vfork and exec the
// child shares this process's memory and may only make system calls.
struct Launch {
  const char* exe;
  char* const* argv;
  char* const* envp;
  const char* cwd;  // nullptr: the caller's
  int in, out, err;
  pid_t starter;
};

// Runs in the vforked child. Any failure is stored in *failure for the parent, which is resumed
// only once the child has run exec or ended.
[[noreturn]] void become_child(const Launch& l, volatile int* failure) noexcept {
  // The parent's handlers would run on its stack here; the program gets default dispositions.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  ::setpgid(0, 0);
  // A program started by a worker must not outlive it with its time-out gone.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != l.starter) ::_exit(127);  // gone before the line above: no signal would come
  if (::dup2(l.in, 0) < 0 || ::dup2(l.out, 1) < 0 || ::dup2(l.err, 2) < 0 ||
      (l.cwd && ::chdir(l.cwd) != 0)) {
    *failure = errno;
    ::_exit(127);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(l.exe, l.argv, l.envp);
  *failure = errno;
  ::_exit(127);
}

// Starts exe with the pipes as its standard streams, in a process group of its own so that a
// time-out can end its children too, and with a parent-death signal so that it ends with the
// thread that started it (posix_spawn cannot set one). The child's pipe ends are closed here
// either way. Returns 0 or the error number of the start.
int spawn_child(const std::filesystem::path& exe, const std::vector<std::string>& argv,
                const RunOptions& opts, ChildPipes& p, pid_t& pid) {
  const auto env = child_environment(opts.env);
  auto cargv = c_array(argv);
  auto cenv = c_array(env);
  const Launch launch{
      exe.c_str(), cargv.data(), cenv.data(), opts.cwd ? opts.cwd->c_str() : nullptr,
      p.in.r,      p.out.w,      p.err.w,     ::getpid()};
  volatile int failure = 0;
  // No handler may run in the child before it has reset them.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  pid = ::vfork();
  if (pid == 0) become_child(launch, &failure);
  const int fork_error = pid < 0 ? errno : 0;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  close_fd(p.in.r);
  close_fd(p.out.w);
  close_fd(p.err.w);
  if (fork_error) return fork_error;
  if (failure != 0) {
    int ignored = 0;
    ::waitpid(pid, &ignored, 0);
    return failure;
  }
  return 0;
}

// Reads what fd has now into dst, keeping at most cap bytes (the rest is read and dropped);
// closes fd at its end or on a read error.
void drain(int& fd, std::string& dst, std::size_t cap) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      const auto room = cap > dst.size() ? cap - dst.size() : 0;
      dst.append(buf, std::min<std::size_t>(room, static_cast<std::size_t>(n)));
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) close_fd(fd);
    return;
  }
}

// Writes what the pipe takes of data from off on; closes fd once all is written or the child
// stopped reading.
void feed(int& fd, std::string_view data, std::size_t& off) {
  const ssize_t n = ::write(fd, data.data() + off, data.size() - off);
  if (n > 0) off += static_cast<std::size_t>(n);
  if ((n < 0 && errno != EAGAIN && errno != EINTR) || off >= data.size()) close_fd(fd);
}

// How the pump left the child.
struct Ending {
  bool exited = false;  // reaped; wstatus holds its status
  bool timed_out = false;
  int wstatus = 0;
};

// Waits up to wait_ms for any open pipe to be ready, then moves what it can both ways.
void pump_once(ChildPipes& p, const RunOptions& opts, std::size_t& in_off, RunResult& res,
               int wait_ms) {
  pollfd fds[3];
  int nfds = 0;
  if (p.out.r >= 0) fds[nfds++] = {p.out.r, POLLIN, 0};
  if (p.err.r >= 0) fds[nfds++] = {p.err.r, POLLIN, 0};
  if (p.in.w >= 0) fds[nfds++] = {p.in.w, POLLOUT, 0};
  ::poll(fds, static_cast<nfds_t>(nfds), wait_ms);
  if (p.out.r >= 0) drain(p.out.r, res.out, opts.max_output_bytes);
  if (p.err.r >= 0) drain(p.err.r, res.err, opts.max_output_bytes);
  if (p.in.w >= 0) feed(p.in.w, opts.stdin_data, in_off);
}

// Moves stdin, stdout and stderr until the child has exited and its pipes are closed, the
// time-out is reached, or a short grace period after the exit has passed.
Ending pump(pid_t pid, ChildPipes& p, const RunOptions& opts, RunResult& res) {
  set_nonblocking(p.in.w);
  set_nonblocking(p.out.r);
  set_nonblocking(p.err.r);
  std::size_t in_off = 0;
  if (opts.stdin_data.empty()) close_fd(p.in.w);

  const auto deadline = Clock::now() + opts.timeout;
  std::optional<Clock::time_point> reaped_at;
  Ending end;
  while (p.out.r >= 0 || p.err.r >= 0 || !end.exited) {
    if (!end.exited && ::waitpid(pid, &end.wstatus, WNOHANG) == pid) {
      end.exited = true;
      reaped_at = Clock::now();
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      end.timed_out = !end.exited;
      break;
    }
    // A grandchild that keeps the pipes open must not hold us past a short grace period.
    if (end.exited && now - *reaped_at > std::chrono::milliseconds(500)) break;
    if (end.exited && p.out.r < 0 && p.err.r < 0) break;

    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    pump_once(p, opts, in_off, res,
              static_cast<int>(std::min<long long>(left, end.exited ? 50 : 20)));
  }
  return end;
}

// Ends whatever is left of the group: the child on time-out, stray grandchildren otherwise; then
// reaps the child and keeps what the pipes still held.
void end_group(pid_t pid, Ending& end, ChildPipes& p, const RunOptions& opts, RunResult& res) {
  ::kill(-pid, SIGKILL);
  if (!end.exited) ::waitpid(pid, &end.wstatus, 0);
  if (p.out.r >= 0) drain(p.out.r, res.out, opts.max_output_bytes);
  if (p.err.r >= 0) drain(p.err.r, res.err, opts.max_output_bytes);
  p.close_all();
}

void set_outcome(RunResult& res, const Ending& end, const RunOptions& opts) {
  res.status = RunResult::Status::exited;
  if (end.timed_out) {
    res.status = RunResult::Status::timed_out;
    res.error = "tempo esgotado após " + std::to_string(opts.timeout.count()) + " ms";
  } else if (WIFEXITED(end.wstatus)) {
    res.exit_code = WEXITSTATUS(end.wstatus);
  } else if (WIFSIGNALED(end.wstatus)) {
    res.status = RunResult::Status::signaled;
    res.error = std::string("encerrado pelo sinal ") + ::strsignal(WTERMSIG(end.wstatus));
  }
}

}  // namespace

namespace detail {

char path_list_separator() { return ':'; }

bool is_executable_file(const std::filesystem::path& p) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return false;
  const auto perms = fs::status(p, ec).permissions();
  return !ec && (perms & (fs::perms::owner_exec | fs::perms::group_exec |
                          fs::perms::others_exec)) != fs::perms::none;
}

std::vector<std::string> program_file_names(std::string_view name) { return {std::string(name)}; }

}  // namespace detail

namespace detail {

RunResult run_program(const std::filesystem::path& program, const std::vector<std::string>& argv,
                      const RunOptions& opts) {
  RunResult res;

  ChildPipes pipes;
  if (!pipes.open()) {
    res.error = std::string("pipe: ") + std::strerror(errno);
    pipes.close_all();
    return res;
  }
  pid_t pid = -1;
  if (const int rc = spawn_child(program, argv, opts, pipes, pid); rc != 0) {
    res.error = "não foi possível iniciar " + argv[0] + ": " + std::strerror(rc);
    pipes.close_all();
    return res;
  }

  Ending end = pump(pid, pipes, opts, res);
  end_group(pid, end, pipes, opts, res);
  set_outcome(res, end, opts);
  return res;
}

}  // namespace detail

}  // namespace orvo::platform
