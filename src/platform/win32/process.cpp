// Windows side of the child-process runner: CreateProcessW without a console window, only the
// three pipe handles inherited, the child in a job object so a time-out ends its whole tree.
#include "platform/process.h"

#include <windows.h>

#include <thread>

#include "platform/command_line.h"
#include "platform/win32/child_env.h"
#include "platform/win32/inherit_only.h"
#include "platform/win32/wide.h"

namespace orvo::platform {
namespace {

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE v) : h(v) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
  }
};

void read_all(HANDLE h, std::string* dst, std::size_t cap) {
  char buf[65536];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) {
    const auto room = cap > dst->size() ? cap - dst->size() : 0;
    dst->append(buf, n < room ? n : room);
  }
}

}  // namespace

namespace detail {

char path_list_separator() { return ';'; }

bool is_executable_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

std::vector<std::string> program_file_names(std::string_view name) {
  std::vector<std::string> names{std::string(name)};
  if (std::filesystem::path(name).extension().empty()) {
    names.insert(names.begin(), std::string(name) + ".exe");
  }
  return names;
}

}  // namespace detail

namespace detail {

RunResult run_program(const std::filesystem::path& program, const std::vector<std::string>& argv,
                      const RunOptions& opts) {
  RunResult res;

  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE in_r, in_w, out_r, out_w, err_r, err_w;
  if (!CreatePipe(&in_r, &in_w, &sa, 0) || !CreatePipe(&out_r, &out_w, &sa, 0) ||
      !CreatePipe(&err_r, &err_w, &sa, 0)) {
    res.error = "CreatePipe falhou: " + std::to_string(GetLastError());
    return res;
  }
  Handle hin_r(in_r), hin_w(in_w), hout_r(out_r), hout_w(out_w), herr_r(err_r), herr_w(err_w);
  SetHandleInformation(in_w, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_r, HANDLE_FLAG_INHERIT, 0);

  const InheritOnly inherit({in_r, out_w, err_w});
  if (!inherit.list()) {
    res.error = "lista de handles recusada: " + std::to_string(GetLastError());
    return res;
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = in_r;
  si.StartupInfo.hStdOutput = out_w;
  si.StartupInfo.hStdError = err_w;
  si.lpAttributeList = inherit.list();

  std::wstring cmd = widen(build_windows_command_line(argv));
  std::wstring env = build_env_block(opts.env);
  std::wstring cwd = opts.cwd ? opts.cwd->wstring() : std::wstring();

  // Only this process holds the job's handle, so the program ends with it however it ends; and
  // a worker's program stays inside the worker's own job (never started to break away from it).
  Handle job(CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION lim{};
  lim.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job.h) SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &lim, sizeof lim);

  PROCESS_INFORMATION pi{};
  const BOOL ok =
      CreateProcessW(program.wstring().c_str(), cmd.data(), nullptr, nullptr, TRUE,
                     CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED |
                         EXTENDED_STARTUPINFO_PRESENT,
                     env.data(), opts.cwd ? cwd.c_str() : nullptr, &si.StartupInfo, &pi);
  if (!ok) {
    res.error = "não foi possível iniciar " + argv[0] + ": erro " + std::to_string(GetLastError());
    return res;
  }
  Handle proc(pi.hProcess), thread(pi.hThread);
  if (job.h) AssignProcessToJobObject(job.h, pi.hProcess);
  ResumeThread(pi.hThread);
  res.status = RunResult::Status::exited;
  hin_r.reset();
  hout_w.reset();
  herr_w.reset();

  std::thread t_out(read_all, out_r, &res.out, opts.max_output_bytes);
  std::thread t_err(read_all, err_r, &res.err, opts.max_output_bytes);
  std::thread t_in([&] {
    DWORD n = 0;
    std::size_t off = 0;
    while (off < opts.stdin_data.size() &&
           WriteFile(in_w, opts.stdin_data.data() + off,
                     static_cast<DWORD>(opts.stdin_data.size() - off), &n, nullptr)) {
      off += n;
    }
    hin_w.reset();
  });

  const DWORD wait = WaitForSingleObject(
      pi.hProcess, static_cast<DWORD>(opts.timeout.count() < 0 ? 0 : opts.timeout.count()));
  if (wait == WAIT_TIMEOUT) {
    res.status = RunResult::Status::timed_out;
    res.error = "tempo esgotado após " + std::to_string(opts.timeout.count()) + " ms";
  }
  // Ends the child on time-out and any grandchild that still holds the pipes open.
  if (job.h) TerminateJobObject(job.h, 1);
  if (wait == WAIT_TIMEOUT) TerminateProcess(pi.hProcess, 1);
  WaitForSingleObject(pi.hProcess, 5000);
  t_in.join();
  t_out.join();
  t_err.join();
  DWORD code = 0;
  if (res.status == RunResult::Status::exited && GetExitCodeProcess(pi.hProcess, &code)) {
    res.exit_code = static_cast<int>(code);
  }
  return res;
}

}  // namespace detail

}  // namespace orvo::platform
