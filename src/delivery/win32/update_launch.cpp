#include "delivery/update_launch.h"

#include <windows.h>

#include <string>
#include <vector>

#include "platform/win32/wide.h"

namespace orvo::delivery::detail {

namespace {

// The interpreter from the system folder, never from PATH or the program folder, so nothing a
// user could write gets started with this process's rights.
std::wstring system_program(const std::string& name) {
  wchar_t dir[MAX_PATH];
  const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  std::wstring base(dir, n);
  if (name == "cmd.exe") return base + L"\\cmd.exe";
  if (name == "powershell.exe") return base + L"\\WindowsPowerShell\\v1.0\\powershell.exe";
  return {};
}

}  // namespace

std::string start_apply_script(const ApplyLaunch& launch) {
  const std::wstring program = system_program(launch.program);
  if (program.empty()) return "interpretador do script de atualização não encontrado";
  std::wstring line = platform::widen(launch.command_line);
  std::vector<wchar_t> mutable_line(line.begin(), line.end());
  mutable_line.push_back(L'\0');
  const std::wstring cwd = launch.cwd.wstring();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), mutable_line.data(), nullptr, nullptr, FALSE,
                      CREATE_NEW_CONSOLE | CREATE_UNICODE_ENVIRONMENT, nullptr, cwd.c_str(), &si,
                      &pi)) {
    return "não foi possível iniciar o script de atualização (erro " +
           std::to_string(GetLastError()) + ")";
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return "";
}

}  // namespace orvo::delivery::detail
