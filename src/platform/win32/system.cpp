#include "platform/system.h"

#include <windows.h>
// The shell header needs windows.h first.
#include <shellapi.h>

#include "platform/win32/wide.h"

namespace orvo::platform {

// The C runtime's getenv gives the text in the ANSI code page; the program's text is UTF-8.
std::optional<std::string> get_env(std::string_view name) {
  const std::wstring wname = widen(name);
  SetLastError(ERROR_SUCCESS);
  const DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(n, L'\0');
  const DWORD got = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  if (got >= n) return std::nullopt;  // changed meanwhile
  value.resize(got);
  return narrow(value);
}

// The arguments as the program was given them, in UTF-8: main's argv is in the ANSI code page,
// which cannot hold every name.
std::vector<std::string> program_arguments(int argc, const char* const* argv) {
  int n = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> out;
  if (!wide || n != argc) {
    out.assign(argv, argv + argc);
  } else {
    for (int i = 0; i < n; ++i) out.push_back(narrow(wide[i]));
  }
  LocalFree(wide);
  return out;
}

std::filesystem::path executable_path() {
  std::wstring buf(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  if (n == 0 || n >= buf.size()) return {};
  buf.resize(n);
  std::error_code ec;
  auto p = std::filesystem::canonical(std::filesystem::path(buf), ec);
  return ec ? std::filesystem::path(buf) : p;
}

std::filesystem::path home_dir() {
  if (auto h = get_env("USERPROFILE"); h && !h->empty()) return *h;
  return {};
}

std::string_view exe_suffix() { return ".exe"; }
long current_pid() { return static_cast<long>(GetCurrentProcessId()); }

}  // namespace orvo::platform
