// Windows side of the worker runtime. The stop signal is a manual-reset event; each worker gets it
// and the writing end of its status pipe through an explicit inherited-handle list, and is put in
// one process-wide job object that kills it when the window process ends (the job handle closes
// with the process). The status reader polls the pipe so that it can be told to stop.
#include "platform/worker_process.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "platform/command_line.h"
#include "platform/system.h"
#include "platform/win32/child_env.h"
#include "platform/win32/inherit_only.h"
#include "platform/win32/wide.h"

namespace orvo::platform {
namespace {

constexpr DWORD kPipeBytes = 256 * 1024;

HANDLE as_handle(NativeHandle h) { return reinterpret_cast<HANDLE>(h); }
NativeHandle as_native(HANDLE h) { return reinterpret_cast<NativeHandle>(h); }

// Created on first use and never closed: closing it with the process ends every worker.
HANDLE worker_job() {
  static HANDLE job = [] {
    HANDLE j = CreateJobObjectW(nullptr, nullptr);
    if (j) {
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION lim{};
      lim.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      SetInformationJobObject(j, JobObjectExtendedLimitInformation, &lim, sizeof lim);
    }
    return j;
  }();
  return job;
}

}  // namespace

// ---- stop signal ------------------------------------------------------------------------------

struct StopSignal::Impl {
  HANDLE event = nullptr;
  ~Impl() {
    if (event) CloseHandle(event);
  }
};

StopSignal::StopSignal(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StopSignal::~StopSignal() = default;

std::shared_ptr<StopSignal> StopSignal::create(std::string* error) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  auto impl = std::make_unique<Impl>();
  impl->event = CreateEventW(&sa, TRUE, FALSE, nullptr);
  if (!impl->event) {
    if (error) *error = "CreateEvent falhou: " + std::to_string(GetLastError());
    return nullptr;
  }
  return std::shared_ptr<StopSignal>(new StopSignal(std::move(impl)));
}

void StopSignal::set() { SetEvent(impl_->event); }
bool StopSignal::is_set() const { return WaitForSingleObject(impl_->event, 0) == WAIT_OBJECT_0; }
NativeHandle StopSignal::worker_handle() const { return as_native(impl_->event); }

bool StopFlag::is_set() const {
  const DWORD r = WaitForSingleObject(as_handle(h_), 0);
  return r != WAIT_TIMEOUT;  // set, or a handle that no longer works
}

// ---- worker process ---------------------------------------------------------------------------

struct WorkerProcess::Impl {
  HANDLE process = nullptr;
  DWORD pid = 0;
  std::mutex m;
  HANDLE status_r = nullptr;
  LineHandler on_line;
  std::thread reader;
  std::atomic<bool> stop_reading{false};
  std::atomic<bool> reader_done{false};
  std::once_flag closed;

  void read_lines() {
    detail::LineSplitter lines;
    char chunk[65536];
    while (!stop_reading) {
      DWORD avail = 0;
      if (!PeekNamedPipe(status_r, nullptr, 0, nullptr, &avail, nullptr)) break;  // writer gone
      if (avail == 0) {
        Sleep(5);
        continue;
      }
      DWORD n = 0;
      if (!ReadFile(status_r, chunk, sizeof chunk < avail ? sizeof chunk : avail, &n, nullptr) ||
          n == 0) {
        break;
      }
      lines.feed(std::string_view(chunk, n), on_line);
    }
    reader_done = true;
  }

  bool alive() { return WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }

  void close_status() {
    std::call_once(closed, [this] {
      stop_reading = true;
      if (reader.joinable()) reader.join();
      CloseHandle(status_r);
      reader_done = true;
    });
  }
};

WorkerProcess::WorkerProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WorkerProcess::~WorkerProcess() {
  if (impl_->alive()) {
    TerminateProcess(impl_->process, 1);
    WaitForSingleObject(impl_->process, 5000);
  }
  impl_->close_status();
  CloseHandle(impl_->process);
}

std::unique_ptr<WorkerProcess> WorkerProcess::start(const WorkerSpec& spec, const StopSignal& stop,
                                                    LineHandler on_line, std::string* error) {
  auto fail = [&](std::string why) -> std::unique_ptr<WorkerProcess> {
    if (error) *error = std::move(why);
    return nullptr;
  };
  const auto exe = executable_path();
  if (exe.empty()) return fail("executável do programa não encontrado");

  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, &sa, kPipeBytes)) {
    return fail("CreatePipe falhou: " + std::to_string(GetLastError()));
  }
  SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
  const HANDLE stop_event = as_handle(stop.worker_handle());

  std::vector<std::string> argv = {exe.string(),
                                   std::string(kWorkerFlag),
                                   spec.kind,
                                   std::to_string(GetCurrentProcessId()),
                                   std::to_string(as_native(w)),
                                   std::to_string(stop.worker_handle())};
  argv.insert(argv.end(), spec.args.begin(), spec.args.end());
  std::wstring cmd = widen(build_windows_command_line(argv));
  std::wstring env = build_env_block(spec.env);

  const InheritOnly inherit({w, stop_event});
  if (!inherit.list()) {
    const DWORD err = GetLastError();
    CloseHandle(w);
    CloseHandle(r);
    return fail("lista de handles recusada: erro " + std::to_string(err));
  }
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.lpAttributeList = inherit.list();

  PROCESS_INFORMATION pi{};
  const BOOL ok = CreateProcessW(exe.wstring().c_str(), cmd.data(), nullptr, nullptr, TRUE,
                                 CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED |
                                     EXTENDED_STARTUPINFO_PRESENT,
                                 env.data(), nullptr, &si.StartupInfo, &pi);
  const DWORD err = GetLastError();
  CloseHandle(w);
  if (!ok) {
    CloseHandle(r);
    return fail("não foi possível iniciar o worker: erro " + std::to_string(err));
  }
  // Suspended until it is in the job, so there is no moment where it could outlive the window.
  if (HANDLE job = worker_job()) AssignProcessToJobObject(job, pi.hProcess);
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);

  auto impl = std::make_unique<Impl>();
  impl->process = pi.hProcess;
  impl->pid = pi.dwProcessId;
  impl->status_r = r;
  impl->on_line = std::move(on_line);
  Impl* raw = impl.get();
  try {
    impl->reader = std::thread([raw] { raw->read_lines(); });
  } catch (const std::exception&) {
    TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hProcess);
    CloseHandle(r);
    return fail("não foi possível ler o canal de status do worker");
  }
  return std::unique_ptr<WorkerProcess>(new WorkerProcess(std::move(impl)));
}

long WorkerProcess::pid() const { return static_cast<long>(impl_->pid); }

bool WorkerProcess::running() { return impl_->alive(); }

std::optional<WorkerEnd> WorkerProcess::end() {
  if (impl_->alive()) return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(impl_->process, &code);
  return WorkerEnd{false, static_cast<int>(code)};
}

void WorkerProcess::terminate() {
  std::lock_guard lock(impl_->m);
  if (impl_->alive()) TerminateProcess(impl_->process, 1);
}

void WorkerProcess::kill() {
  std::lock_guard lock(impl_->m);
  if (impl_->alive()) TerminateProcess(impl_->process, 9);
}

bool WorkerProcess::wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (!impl_->alive() && impl_->reader_done) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    Sleep(2);
  }
}

void WorkerProcess::close_status() { impl_->close_status(); }

// ---- worker side --------------------------------------------------------------------------

bool enter_worker(const WorkerInvocation& inv, std::string* error) {
  for (NativeHandle h : {inv.status, inv.stop}) {
    DWORD flags = 0;
    if (!GetHandleInformation(as_handle(h), &flags)) {
      if (error) *error = "handle inválido na chamada de worker";
      return false;
    }
    // Nothing this worker starts may hold the run's handles open.
    SetHandleInformation(as_handle(h), HANDLE_FLAG_INHERIT, 0);
  }
  return true;
}

void ensure_stdio() {
  FILE* streams[3] = {stdin, stdout, stderr};
  const DWORD ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    const HANDLE h = GetStdHandle(ids[i]);
    if (_fileno(streams[i]) < 0 || h == nullptr || h == INVALID_HANDLE_VALUE) {
      FILE* ignored = nullptr;
      freopen_s(&ignored, "NUL", i == 0 ? "r" : "w", streams[i]);
    }
  }
}

namespace detail {

void make_nonblocking(NativeHandle h) noexcept {
  DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
  SetNamedPipeHandleState(as_handle(h), &mode, nullptr, nullptr);
}

long write_some(NativeHandle h, const char* data, std::size_t size) noexcept {
  DWORD n = 0;
  const DWORD want = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
  if (WriteFile(as_handle(h), data, want, &n, nullptr)) return static_cast<long>(n);
  const DWORD e = GetLastError();
  return (e == ERROR_NO_DATA || e == ERROR_BROKEN_PIPE || e == ERROR_INVALID_HANDLE) ? -1 : 0;
}

void wait_writable(NativeHandle, int ms) noexcept { Sleep(static_cast<DWORD>(ms < 10 ? ms : 10)); }

void close_handle(NativeHandle h) noexcept {
  if (h > 0) CloseHandle(as_handle(h));
}

}  // namespace detail
}  // namespace orvo::platform
