// The shell's elevation prompt ("runas"): accepted, the elevated copy runs on its own; refused or
// failed, the caller goes on without the rights.
#include "sensors/sensor_probe_elevation.h"

#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include "platform/win32/wide.h"

namespace orvo::sensors::sensor_probe {

bool shell_run_elevated(const std::filesystem::path& exe, const std::string& parameters,
                        const std::filesystem::path& cwd) {
  const std::wstring params = platform::widen(parameters);
  const HINSTANCE result =
      ShellExecuteW(nullptr, L"runas", exe.c_str(), params.empty() ? nullptr : params.c_str(),
                    cwd.empty() ? nullptr : cwd.c_str(), SW_SHOWNORMAL);
  // The shell reports success as a value above 32.
  return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace orvo::sensors::sensor_probe
