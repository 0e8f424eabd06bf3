// Windows side of the process list: Toolhelp snapshot, working set from the process counters.
#include <windows.h>
// clang-format off
#include <tlhelp32.h>
#include <psapi.h>
// clang-format on

#include "platform/processes.h"
#include "platform/win32/wide.h"

namespace orvo::platform {
namespace {

std::uint64_t filetime_stamp(const FILETIME& ft) {
  return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

void fill_details(ProcessInfo& p) {
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE,
                         static_cast<DWORD>(p.pid));
  if (!h) h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(p.pid));
  if (!h) return;
  PROCESS_MEMORY_COUNTERS pmc{};
  if (GetProcessMemoryInfo(h, &pmc, sizeof pmc)) p.rss_bytes = pmc.WorkingSetSize;
  FILETIME c{}, e{}, k{}, u{};
  if (GetProcessTimes(h, &c, &e, &k, &u)) p.start_time = filetime_stamp(c);
  CloseHandle(h);
}

}  // namespace

std::optional<std::vector<ProcessInfo>> list_processes() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<ProcessInfo> out;
  PROCESSENTRY32W pe{};
  pe.dwSize = sizeof pe;
  for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe)) {
    ProcessInfo p;
    p.pid = static_cast<long>(pe.th32ProcessID);
    p.name = narrow(pe.szExeFile);
    fill_details(p);
    out.push_back(std::move(p));
  }
  CloseHandle(snap);
  return out;
}

std::optional<ProcessInfo> process_info(long pid) {
  auto all = list_processes();
  if (!all) return std::nullopt;
  for (auto& p : *all) {
    if (p.pid == pid) return p;
  }
  return std::nullopt;
}

std::optional<MemoryStatus> read_memory_status() {
  MEMORYSTATUSEX m{};
  m.dwLength = sizeof m;
  if (!GlobalMemoryStatusEx(&m)) return std::nullopt;
  return MemoryStatus{m.ullTotalPhys, m.ullAvailPhys};
}

std::string terminate_process(long pid) {
  HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!h)
    return "acesso negado ou processo inexistente (erro " + std::to_string(GetLastError()) + ")";
  // A process that has ended lives on as long as someone holds a handle to it, and ending it
  // again would be reported as done.
  if (WaitForSingleObject(h, 0) == WAIT_OBJECT_0) {
    CloseHandle(h);
    return "o processo já terminou";
  }
  const BOOL ok = TerminateProcess(h, 1);
  const DWORD err = GetLastError();
  CloseHandle(h);
  return ok ? std::string() : "TerminateProcess falhou (erro " + std::to_string(err) + ")";
}

std::string kill_process(long pid) { return terminate_process(pid); }

bool wait_process_exit(long pid, double timeout_s) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!h) return true;
  const DWORD r = WaitForSingleObject(h, static_cast<DWORD>(timeout_s * 1000));
  CloseHandle(h);
  return r != WAIT_TIMEOUT;
}

}  // namespace orvo::platform
