#include "platform/system.h"

#include <windows.h>

namespace orvo::platform {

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
