#include "window/shell/single_instance.h"

#include <windows.h>

#include <string>

namespace orvo::window {

namespace {
HANDLE g_mutex = nullptr;  // main thread only
}  // namespace

InstanceCheck acquire_single_instance(const std::filesystem::path& /*user_dir*/) {
  const std::string narrow(SINGLE_INSTANCE_MUTEX);
  const std::wstring name(narrow.begin(), narrow.end());
  SetLastError(0);
  // Kept open until released; else the system drops it when the process ends.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  if (!mutex) return InstanceCheck::check_failed;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return InstanceCheck::another_copy_open;
  }
  g_mutex = mutex;
  return InstanceCheck::only_copy;
}

void release_single_instance() {
  if (!g_mutex) return;
  CloseHandle(g_mutex);
  g_mutex = nullptr;
}

}  // namespace orvo::window
