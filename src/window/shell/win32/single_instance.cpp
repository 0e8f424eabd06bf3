#include "window/shell/single_instance.h"

#include <windows.h>

#include <string>

namespace orvo::window {

InstanceCheck acquire_single_instance(const std::filesystem::path& /*user_dir*/) {
  const std::string narrow(SINGLE_INSTANCE_MUTEX);
  const std::wstring name(narrow.begin(), narrow.end());
  SetLastError(0);
  // Never closed: the system releases the mutex when the process ends.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  if (!mutex) return InstanceCheck::check_failed;
  if (GetLastError() == ERROR_ALREADY_EXISTS) return InstanceCheck::another_copy_open;
  return InstanceCheck::only_copy;
}

}  // namespace orvo::window
