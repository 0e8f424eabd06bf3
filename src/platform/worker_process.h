// Worker processes: this program's own executable started afresh with a worker argument, given a
// status channel (a pipe it writes lines to and the window process reads) and the run's stop
// signal (an inherited handle whose set state persists, tested without waiting). Workers end with
// the window process. Window-side objects may be used from any thread; worker-side objects belong
// to the worker's one thread and take no locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::platform {

// An OS handle as written on a worker's command line: a file descriptor on Linux, a HANDLE value
// on Windows (inherited handles keep their value in the child).
using NativeHandle = std::intptr_t;

// The first argument that makes the executable act as a worker.
inline constexpr std::string_view kWorkerFlag = "--orvo-worker";

// Bytes a worker keeps in memory while its status pipe is full.
inline constexpr std::size_t kStatusBacklogBytes = 1u << 20;

// ---- window side ---------------------------------------------------------------------------

// One run's stop signal. Once set it stays set; every worker given it sees the same state.
class StopSignal {
 public:
  // A new, unset signal; nullptr (with the reason in *error) when the OS refuses one.
  static std::shared_ptr<StopSignal> create(std::string* error = nullptr);
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void set();
  bool is_set() const;
  // The handle a worker inherits and tests.
  NativeHandle worker_handle() const;

  struct Impl;

 private:
  explicit StopSignal(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

struct WorkerSpec {
  std::string kind;                        // the worker kind the executable dispatches on
  std::vector<std::string> args;           // passed on as they are
  std::map<std::string, std::string> env;  // set in the worker (an empty value unsets)
};

struct WorkerEnd {
  bool signaled = false;  // ended by a signal (Linux) rather than by exiting
  int code = 0;           // exit code, or the signal number
};

// A started worker. Destroying the handle kills a worker that is still running.
class WorkerProcess {
 public:
  // Called on a reader thread with each complete line (without its line feed) the worker
  // writes on its status channel. A line cut short by the worker's end is dropped.
  using LineHandler = std::function<void(std::string_view line)>;

  // Starts the running executable as a worker; nullptr (with the reason in *error) when it
  // cannot be started.
  static std::unique_ptr<WorkerProcess> start(const WorkerSpec& spec, const StopSignal& stop,
                                              LineHandler on_line, std::string* error = nullptr);
  ~WorkerProcess();
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  long pid() const;
  // Whether the process is still alive; an ended one is reaped.
  bool running();
  // How it ended; nullopt while it runs.
  std::optional<WorkerEnd> end();
  // Asks it to end (SIGTERM; TerminateProcess on Windows). No effect once it has ended.
  void terminate();
  // Ends it at once (SIGKILL; TerminateProcess on Windows). No effect once it has ended.
  void kill();
  // Waits until it has ended and its status channel has been read to the end; false on time-out.
  bool wait(std::chrono::milliseconds timeout);
  // Stops reading its status channel: whatever it sends from now on is lost, and its sends still
  // return at once.
  void close_status();

  struct Impl;

 private:
  explicit WorkerProcess(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// ---- worker side -------------------------------------------------------------------------

struct WorkerInvocation {
  std::string kind;
  long parent_pid = 0;
  NativeHandle status = -1;
  NativeHandle stop = -1;
  std::vector<std::string> args;
};

// Whether argv asks for a worker (its first argument is kWorkerFlag).
bool is_worker_invocation(int argc, const char* const* argv);
// Reads a worker command line; nullopt with the reason in *error when it is malformed.
std::optional<WorkerInvocation> parse_worker_invocation(int argc, const char* const* argv,
                                                        std::string* error = nullptr);

// Prepares this process to run as the worker `inv` describes: a broken status pipe must not kill
// it, it must die with its parent, and its handles must be usable. False with the reason in
// *error when it cannot go on (for example its parent has already gone).
bool enter_worker(const WorkerInvocation& inv, std::string* error = nullptr);

// A process started without a console has no standard streams: each missing one is pointed at
// the null device, so a stray write succeeds and no file opened later takes its place.
void ensure_stdio();

// The worker's view of the stop signal.
class StopFlag {
 public:
  explicit StopFlag(NativeHandle h) : h_(h) {}
  // Never waits. An unusable handle reads as set, so a worker cannot outlive a lost signal.
  bool is_set() const;

 private:
  NativeHandle h_;
};

// The worker's end of its status channel. A send never blocks and never fails the caller: when
// the pipe is full the frame waits in a bounded backlog that the next send and flush() push on,
// a frame that no longer fits is dropped whole, and a pipe nobody reads swallows everything.
class StatusWriter {
 public:
  explicit StatusWriter(NativeHandle h, std::size_t backlog_limit = kStatusBacklogBytes);
  ~StatusWriter();
  StatusWriter(const StatusWriter&) = delete;
  StatusWriter& operator=(const StatusWriter&) = delete;

  // Queues one frame (its bytes go whole or not at all) and writes what the pipe takes.
  void send(std::string_view frame) noexcept;
  // Gives the backlog up to `budget` to drain; what still cannot go is dropped.
  void flush(std::chrono::milliseconds budget) noexcept;

  std::size_t backlog_bytes() const { return backlog_bytes_ - head_sent_; }
  std::uint64_t dropped_frames() const { return dropped_; }
  bool broken() const { return broken_; }

 private:
  void push() noexcept;
  void drop_backlog() noexcept;
  NativeHandle h_;
  std::size_t limit_;
  std::deque<std::string> backlog_;  // whole frames waiting; the first may be partly written
  std::size_t head_sent_ = 0;        // bytes of the first frame already written
  std::size_t backlog_bytes_ = 0;
  std::uint64_t dropped_ = 0;
  bool broken_ = false;
};

namespace detail {
// Cuts the bytes read from a status channel into lines for a handler. A line longer than 64 MiB
// is dropped whole; a handler that throws loses that line only.
class LineSplitter {
 public:
  void feed(std::string_view bytes, const WorkerProcess::LineHandler& on_line);

 private:
  std::string buf_;
  bool skipping_ = false;  // inside a line too long to keep
};

// Puts the writing end of a status pipe into the mode where writes never wait.
void make_nonblocking(NativeHandle h) noexcept;
// Writes what the pipe takes without waiting: bytes written, 0 when full, -1 when nobody reads.
long write_some(NativeHandle h, const char* data, std::size_t size) noexcept;
// Waits up to `ms` for room in the pipe.
void wait_writable(NativeHandle h, int ms) noexcept;
void close_handle(NativeHandle h) noexcept;
}  // namespace detail

}  // namespace orvo::platform
