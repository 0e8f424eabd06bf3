// Windows PowerShell as a query tool: the argument vector every CIM/WMI, Storage and event-log
// query runs with (hidden, no profile, no prompts). Callers hand it to a Runner, so the Windows
// code path and its parsers run in tests with a fake runner.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::platform {

// Known at compile time, so callers can leave the other system's branch out with `if constexpr`.
// Windows is the one target whose native paths use a backslash.
inline constexpr bool kIsWindows = std::filesystem::path::preferred_separator == '\\';

// The error text of a Windows-only query on another system.
inline constexpr std::string_view kNotWindows = "não disponível fora do Windows";

inline std::vector<std::string> powershell_argv(std::string_view script) {
  return {"powershell.exe", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
          "-WindowStyle",   "Hidden",     "-Command",        std::string(script)};
}

}  // namespace orvo::platform
