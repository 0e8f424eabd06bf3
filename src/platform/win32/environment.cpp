// Both the C runtime's copy (read by getenv) and the process environment block (inherited by
// CreateProcessW) must change, or children and this process would disagree.
#include "platform/environment.h"

#include <stdlib.h>
#include <windows.h>

#include "platform/win32/wide.h"

namespace orvo::platform {

bool set_env(std::string_view name, std::string_view value) {
  const std::wstring n = widen(name), v = widen(value);
  const std::wstring assignment = n + L"=" + v;
  const bool crt = _wputenv(assignment.c_str()) == 0;
  const bool block = SetEnvironmentVariableW(n.c_str(), v.c_str()) != 0;
  return crt && block;
}

}  // namespace orvo::platform
