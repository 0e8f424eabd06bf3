#include "inventory/report_identity_host.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace orvo::inventory {
namespace {

std::optional<std::string> computer_name() {
  DWORD size = 0;
  GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
  if (size == 0) return std::nullopt;
  std::wstring buf(size, L'\0');
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf.data(), &size) || size == 0) {
    return std::nullopt;
  }
  buf.resize(size);
  return platform::narrow(buf);
}

// GetVersionEx lies to programs without a compatibility manifest; the kernel's own call does not.
std::optional<std::string> os_text() {
  using RtlGetVersionFn = LONG(WINAPI*)(PRTL_OSVERSIONINFOW);
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (!ntdll) return std::nullopt;
  void* proc = reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion"));
  if (!proc) return std::nullopt;
  const auto rtl_get_version = reinterpret_cast<RtlGetVersionFn>(proc);
  RTL_OSVERSIONINFOEXW vi{};
  vi.dwOSVersionInfoSize = sizeof vi;
  if (rtl_get_version(reinterpret_cast<PRTL_OSVERSIONINFOW>(&vi)) != 0) return std::nullopt;
  return windows_os_text(vi.dwMajorVersion, vi.dwMinorVersion, vi.dwBuildNumber,
                         vi.wServicePackMajor);
}

}  // namespace

HostFacts read_host_facts() { return {computer_name(), os_text()}; }

}  // namespace orvo::inventory
