// The environment block handed to a child process on Windows: this process's own variables with the
// overrides set (an empty value unsets the variable). Shared by the query runner and the worker
// spawner.
#pragma once

#include <windows.h>

#include <cwchar>
#include <map>
#include <string>

#include "platform/win32/wide.h"

namespace orvo::platform {

inline std::wstring build_env_block(const std::map<std::string, std::string>& overrides) {
  std::map<std::wstring, std::wstring> vars;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* p = block; p && *p; p += wcslen(p) + 1) {
    std::wstring kv(p);
    const auto eq = kv.find(L'=', 1);
    if (eq != std::wstring::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  if (block) FreeEnvironmentStringsW(block);
  for (const auto& [k, v] : overrides) {
    if (v.empty()) {
      vars.erase(widen(k));
    } else {
      vars[widen(k)] = widen(v);
    }
  }
  std::wstring out;
  for (const auto& [k, v] : vars) out += k + L"=" + v + L'\0';
  out += L'\0';
  return out;
}

}  // namespace orvo::platform
