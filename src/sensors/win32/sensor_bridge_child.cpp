// Windows side of the sensor programs: CreateProcessW hidden and without a console (or shown
// minimised and detached for a program with a window), only the child's three standard handles
// inherited (by an explicit list), reads that peek at the pipe so a reader can give up waiting.
#include "sensors/sensor_bridge_child.h"

#include <windows.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/win32/inherit_only.h"
#include "platform/win32/wide.h"

namespace orvo::sensors::detail {

struct SensorChild::Impl {
  PROCESS_INFORMATION pi{};
  HANDLE pipes[2] = {nullptr, nullptr};  // stdout, stderr (our reading ends)
  std::mutex mu;
};

namespace {

std::string last_error_text(const std::string& what) {
  return what + " (erro " + std::to_string(GetLastError()) + ")";
}

void close_handle(HANDLE& h) {
  if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  h = nullptr;
}

}  // namespace

SensorChild::SensorChild(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SensorChild::~SensorChild() {
  for (HANDLE& h : impl_->pipes) close_handle(h);
  close_handle(impl_->pi.hThread);
  close_handle(impl_->pi.hProcess);
}

std::shared_ptr<SensorChild> SensorChild::start(const ChildLaunch& launch, std::string* error) {
  auto fail = [&](const std::string& why) -> std::shared_ptr<SensorChild> {
    if (error) *error = why;
    return nullptr;
  };
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE null_in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                               OPEN_EXISTING, 0, nullptr);
  HANDLE out_r = nullptr, out_w = nullptr, err_r = nullptr, err_w = nullptr;
  if (launch.capture_output) {
    if (!CreatePipe(&out_r, &out_w, &sa, 0) || !CreatePipe(&err_r, &err_w, &sa, 0)) {
      const std::string why = last_error_text("CreatePipe");
      for (HANDLE h : {out_r, out_w, err_r, err_w, null_in}) close_handle(h);
      return fail(why);
    }
    // Only the child's ends are inherited.
    SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_r, HANDLE_FLAG_INHERIT, 0);
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = launch.minimized ? SW_SHOWMINNOACTIVE : SW_HIDE;
  DWORD flags = CREATE_UNICODE_ENVIRONMENT;
  // The helper lives as long as the bridge: a pipe of some other child that it inherited by
  // accident would stay open for as long, and that child's reader would never see its end.
  std::optional<platform::InheritOnly> inherit;
  if (launch.capture_output) {
    std::vector<HANDLE> handles{out_w, err_w};
    if (null_in != INVALID_HANDLE_VALUE) handles.push_back(null_in);
    inherit.emplace(std::move(handles));
    if (!inherit->list()) {
      const std::string why = last_error_text("lista de handles");
      for (HANDLE h : {out_r, out_w, err_r, err_w, null_in}) close_handle(h);
      return fail(why);
    }
    si.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = null_in;
    si.StartupInfo.hStdOutput = out_w;
    si.StartupInfo.hStdError = err_w;
    si.lpAttributeList = inherit->list();
    flags |= CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT;
  } else {
    flags |= DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
  }

  std::wstring program = platform::widen(launch.program.string());
  std::wstring command = L"\"" + program + L"\"";
  const std::wstring folder = platform::widen(launch.program.parent_path().string());
  PROCESS_INFORMATION pi{};
  const BOOL ok = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr,
                                 launch.capture_output ? TRUE : FALSE, flags, nullptr,
                                 folder.empty() ? nullptr : folder.c_str(), &si.StartupInfo, &pi);
  const std::string why = ok ? std::string() : last_error_text("CreateProcess");
  close_handle(out_w);
  close_handle(err_w);
  close_handle(null_in);
  if (!ok) {
    close_handle(out_r);
    close_handle(err_r);
    return fail("não foi possível iniciar " + launch.program.string() + ": " + why);
  }
  auto impl = std::make_unique<Impl>();
  impl->pi = pi;
  impl->pipes[0] = out_r;
  impl->pipes[1] = err_r;
  return std::shared_ptr<SensorChild>(new SensorChild(std::move(impl)));
}

long SensorChild::pid() const { return static_cast<long>(impl_->pi.dwProcessId); }

SensorChild::Read SensorChild::read(Stream stream, std::string* out, int timeout_ms) {
  HANDLE h = impl_->pipes[stream == Stream::out ? 0 : 1];
  if (!h) return Read::end;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    DWORD avail = 0;
    if (!PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr)) return Read::end;
    if (avail > 0) {
      char buf[65536];
      DWORD got = 0;
      const DWORD want = avail < sizeof buf ? avail : static_cast<DWORD>(sizeof buf);
      if (!ReadFile(h, buf, want, &got, nullptr) || got == 0) return Read::end;
      out->append(buf, got);
      return Read::data;
    }
    if (std::chrono::steady_clock::now() >= deadline) return Read::idle;
    Sleep(10);
  }
}

void SensorChild::close_stream(Stream stream) {
  close_handle(impl_->pipes[stream == Stream::out ? 0 : 1]);
}

std::optional<int> SensorChild::exit_code() {
  std::lock_guard lock(impl_->mu);
  DWORD code = 0;
  if (WaitForSingleObject(impl_->pi.hProcess, 0) != WAIT_OBJECT_0) return std::nullopt;
  if (!GetExitCodeProcess(impl_->pi.hProcess, &code)) return -1;
  return static_cast<int>(code);
}

void SensorChild::terminate() {
  std::lock_guard lock(impl_->mu);
  if (WaitForSingleObject(impl_->pi.hProcess, 0) == WAIT_OBJECT_0) return;
  TerminateProcess(impl_->pi.hProcess, 1);
}

void SensorChild::kill() { terminate(); }

bool SensorChild::wait(double timeout_s) {
  const DWORD ms = timeout_s <= 0 ? 0 : static_cast<DWORD>(timeout_s * 1000.0);
  return WaitForSingleObject(impl_->pi.hProcess, ms) == WAIT_OBJECT_0;
}

void name_this_thread(std::string_view name) {
  // SetThreadDescription exists from Windows 10 1607 on; older systems simply keep no name.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (!kernel) return;
  auto fn = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
  if (fn) fn(GetCurrentThread(), platform::widen(name).c_str());
}

}  // namespace orvo::sensors::detail
