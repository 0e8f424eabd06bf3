// Linux side of the worker runtime. The stop signal is a pipe nobody reads: one byte written makes
// its read end readable for good, and the window's end closing (the window gone) reads the same.
// Workers are posix_spawned from one long-lived thread, because PR_SET_PDEATHSIG fires when the
// thread that created the child ends, not the process: spawning from a short-lived run thread
// would kill the workers as soon as that thread returned.
#include "platform/worker_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "platform/posix/child_env.h"
#include "platform/posix/spawn_attr.h"
#include "platform/system.h"

extern char** environ;

namespace orvo::platform {
namespace {

constexpr int kPipeBytes = 256 * 1024;

std::string errno_text(int e) { return std::strerror(e); }

// Runs every spawn on one thread that lives as long as the process (see the file comment).
class Spawner {
 public:
  static Spawner& get() {
    static Spawner* s = new Spawner();  // never destroyed: its thread must outlive every worker
    return *s;
  }
  int run(std::function<int()> job) {
    std::packaged_task<int()> task(std::move(job));
    auto done = task.get_future();
    {
      std::lock_guard lock(m_);
      jobs_.push_back(std::move(task));
    }
    cv_.notify_one();
    return done.get();
  }

 private:
  Spawner() {
    std::thread([this] {
      sigset_t all;
      sigfillset(&all);
      pthread_sigmask(SIG_BLOCK, &all, nullptr);
      for (;;) {
        std::packaged_task<int()> task;
        {
          std::unique_lock lock(m_);
          cv_.wait(lock, [this] { return !jobs_.empty(); });
          task = std::move(jobs_.front());
          jobs_.pop_front();
        }
        task();
      }
    }).detach();
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::packaged_task<int()>> jobs_;
};

// A copy of fd numbered 3 or above, so it cannot collide with the child's standard streams.
int above_stdio(int fd) {
  return fd > 2 ? ::fcntl(fd, F_DUPFD_CLOEXEC, fd) : ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

}  // namespace

// ---- stop signal ------------------------------------------------------------------------------

struct StopSignal::Impl {
  int r = -1, w = -1;
  std::atomic<bool> set{false};
  ~Impl() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
  }
};

StopSignal::StopSignal(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StopSignal::~StopSignal() = default;

std::shared_ptr<StopSignal> StopSignal::create(std::string* error) {
  auto impl = std::make_unique<Impl>();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    if (error) *error = "pipe: " + errno_text(errno);
    return nullptr;
  }
  impl->r = fds[0];
  impl->w = fds[1];
  return std::shared_ptr<StopSignal>(new StopSignal(std::move(impl)));
}

void StopSignal::set() {
  if (impl_->set.exchange(true)) return;
  const char one = 1;
  while (::write(impl_->w, &one, 1) < 0 && errno == EINTR) {
  }
}

bool StopSignal::is_set() const { return impl_->set.load(); }
NativeHandle StopSignal::worker_handle() const { return impl_->r; }

bool StopFlag::is_set() const {
  pollfd p{static_cast<int>(h_), POLLIN, 0};
  for (;;) {
    const int n = ::poll(&p, 1, 0);
    if (n == 0) return false;
    if (n > 0) return (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
    if (errno != EINTR) return true;
  }
}

// ---- worker process ---------------------------------------------------------------------------

struct WorkerProcess::Impl {
  pid_t pid = -1;
  std::mutex m;
  bool reaped = false;
  WorkerEnd ended;

  int status_r = -1;
  int wake_r = -1, wake_w = -1;
  LineHandler on_line;
  std::thread reader;
  std::atomic<bool> reader_done{false};
  std::once_flag closed;

  void read_lines() {
    detail::LineSplitter lines;
    char chunk[65536];
    pollfd fds[2] = {{status_r, POLLIN, 0}, {wake_r, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents) break;
      if (!fds[0].revents) continue;
      const ssize_t n = ::read(status_r, chunk, sizeof chunk);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        break;
      }
      lines.feed(std::string_view(chunk, static_cast<std::size_t>(n)), on_line);
    }
    reader_done = true;
  }

  // Caller holds m.
  bool poll_running() {
    if (reaped) return false;
    int st = 0;
    const pid_t r = ::waitpid(pid, &st, WNOHANG);
    if (r == 0) return true;
    if (r == pid) {
      ended = WIFSIGNALED(st) ? WorkerEnd{true, WTERMSIG(st)} : WorkerEnd{false, WEXITSTATUS(st)};
    } else if (r < 0 && errno == EINTR) {
      return true;
    } else {
      ended = WorkerEnd{false, -1};  // reaped elsewhere: the end is unknown
    }
    reaped = true;
    return false;
  }

  void signal(int sig) {
    std::lock_guard lock(m);
    if (poll_running()) ::kill(pid, sig);
  }

  void close_status() {
    std::call_once(closed, [this] {
      const char one = 1;
      while (::write(wake_w, &one, 1) < 0 && errno == EINTR) {
      }
      if (reader.joinable()) reader.join();
      ::close(status_r);
      ::close(wake_r);
      ::close(wake_w);
      reader_done = true;
    });
  }
};

WorkerProcess::WorkerProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WorkerProcess::~WorkerProcess() {
  {
    std::lock_guard lock(impl_->m);
    if (impl_->poll_running()) {
      ::kill(impl_->pid, SIGKILL);
      // A process stuck in a driver call ends only once that call returns, which may take
      // long: it is reaped on a thread of its own, never by the one letting go of its handle.
      std::thread([pid = impl_->pid] {
        int st = 0;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
      }).detach();
      impl_->reaped = true;
    }
  }
  impl_->close_status();
}

std::unique_ptr<WorkerProcess> WorkerProcess::start(const WorkerSpec& spec, const StopSignal& stop,
                                                    LineHandler on_line, std::string* error) {
  auto fail = [&](std::string why) -> std::unique_ptr<WorkerProcess> {
    if (error) *error = std::move(why);
    return nullptr;
  };
  const auto exe = executable_path();
  if (exe.empty()) return fail("executável do programa não encontrado");

  int sp[2], wk[2];
  if (::pipe2(sp, O_CLOEXEC) != 0) return fail("pipe: " + errno_text(errno));
  if (::pipe2(wk, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(sp[0]);
    ::close(sp[1]);
    return fail("pipe: " + errno_text(e));
  }
  ::fcntl(sp[1], F_SETPIPE_SZ, kPipeBytes);  // a larger pipe is a convenience, not a need
  const int status_w = above_stdio(sp[1]);
  const int stop_r = above_stdio(static_cast<int>(stop.worker_handle()));
  ::close(sp[1]);
  auto close_all = [&] {
    for (int fd : {sp[0], wk[0], wk[1], status_w, stop_r}) {
      if (fd >= 0) ::close(fd);
    }
  };
  if (status_w < 0 || stop_r < 0) {
    const int e = errno;
    close_all();
    return fail("fcntl: " + errno_text(e));
  }

  std::vector<std::string> argv = {exe.string(),
                                   std::string(kWorkerFlag),
                                   spec.kind,
                                   std::to_string(::getpid()),
                                   std::to_string(status_w),
                                   std::to_string(stop_r)};
  argv.insert(argv.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  auto env = child_environment(spec.env);
  std::vector<char*> cenv;
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Same number on both sides: this only clears close-on-exec for the child.
  posix_spawn_file_actions_adddup2(&fa, status_w, status_w);
  posix_spawn_file_actions_adddup2(&fa, stop_r, stop_r);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attr;
  init_spawn_attr(attr, /*own_group=*/false);

  pid_t pid = -1;
  int rc = 0;
  try {
    rc = Spawner::get().run(
        [&] { return ::posix_spawn(&pid, exe.c_str(), &fa, &attr, cargv.data(), cenv.data()); });
  } catch (const std::exception&) {
    rc = EAGAIN;  // no thread could be had for the spawner
  }
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(status_w);
  ::close(stop_r);
  if (rc != 0) {
    ::close(sp[0]);
    ::close(wk[0]);
    ::close(wk[1]);
    return fail("não foi possível iniciar o worker: " + errno_text(rc));
  }

  auto impl = std::make_unique<Impl>();
  impl->pid = pid;
  impl->status_r = sp[0];
  impl->wake_r = wk[0];
  impl->wake_w = wk[1];
  impl->on_line = std::move(on_line);
  Impl* raw = impl.get();
  try {
    impl->reader = std::thread([raw] { raw->read_lines(); });
  } catch (const std::exception&) {
    // Without a reader the worker would fill its pipe unseen: better not to have it at all.
    ::kill(pid, SIGKILL);
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    for (int fd : {sp[0], wk[0], wk[1]}) ::close(fd);
    return fail("não foi possível ler o canal de status do worker");
  }
  return std::unique_ptr<WorkerProcess>(new WorkerProcess(std::move(impl)));
}

long WorkerProcess::pid() const { return impl_->pid; }

bool WorkerProcess::running() {
  std::lock_guard lock(impl_->m);
  return impl_->poll_running();
}

std::optional<WorkerEnd> WorkerProcess::end() {
  std::lock_guard lock(impl_->m);
  if (impl_->poll_running()) return std::nullopt;
  return impl_->ended;
}

void WorkerProcess::terminate() { impl_->signal(SIGTERM); }
void WorkerProcess::kill() { impl_->signal(SIGKILL); }

bool WorkerProcess::wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (!running() && impl_->reader_done) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void WorkerProcess::close_status() { impl_->close_status(); }

// ---- worker side --------------------------------------------------------------------------

bool enter_worker(const WorkerInvocation& inv, std::string* error) {
  auto fail = [&](std::string why) {
    if (error) *error = std::move(why);
    return false;
  };
  ::signal(SIGPIPE, SIG_IGN);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have died before the line above: then no signal would ever come.
  if (static_cast<long>(::getppid()) != inv.parent_pid)
    return fail("o processo principal já terminou");
  for (NativeHandle h : {inv.status, inv.stop}) {
    if (h > INT32_MAX || ::fcntl(static_cast<int>(h), F_GETFD) < 0) {
      return fail("handle inválido na chamada de worker");
    }
    // Nothing this worker starts may hold the run's pipes open.
    ::fcntl(static_cast<int>(h), F_SETFD, FD_CLOEXEC);
  }
  return true;
}

void ensure_stdio() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int n = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (n >= 0 && n != fd) {
      ::dup2(n, fd);
      ::close(n);
    }
  }
}

namespace detail {

void make_nonblocking(NativeHandle h) noexcept {
  const int fd = static_cast<int>(h);
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

long write_some(NativeHandle h, const char* data, std::size_t size) noexcept {
  for (;;) {
    const ssize_t n = ::write(static_cast<int>(h), data, size);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

void wait_writable(NativeHandle h, int ms) noexcept {
  pollfd p{static_cast<int>(h), POLLOUT, 0};
  ::poll(&p, 1, ms);
}

void close_handle(NativeHandle h) noexcept {
  if (h >= 0) ::close(static_cast<int>(h));
}

}  // namespace detail
}  // namespace orvo::platform
