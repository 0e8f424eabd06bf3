// Windows PowerShell as a query tool: the argument vector every CIM/WMI, Storage and event-log
// query runs with (hidden, no profile, no prompts). Callers hand it to a Runner, so the Windows
// code path and its parsers run in tests with a fake runner.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvo::platform {

#ifdef _WIN32
inline constexpr bool kIsWindows = true;
#else
inline constexpr bool kIsWindows = false;
#endif

// The error text of a Windows-only query on another system.
inline constexpr std::string_view kNotWindows = "não disponível fora do Windows";

inline std::vector<std::string> powershell_argv(std::string_view script) {
  return {"powershell.exe", "-NoProfile",  "-NonInteractive", "-ExecutionPolicy",
          "Bypass",         "-WindowStyle", "Hidden",          "-Command",
          std::string(script)};
}

}  // namespace orvo::platform
