#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include "diskevents/event_scoop_os.h"

namespace orvo::diskevents::scoop_os {

// The system's own zone, which the event log and PowerShell's dates use too: the C runtime's
// localtime follows a TZ variable instead when one is set (Windows itself ignores it), and its
// wall clock could then be hours off the log's.
bool local_time(std::int64_t unix_seconds, LocalTime& out) {
  constexpr std::int64_t kSecondsFrom1601 = 11644473600;
  constexpr std::int64_t kLast = 253402300799;  // 9999-12-31T23:59:59Z
  if (unix_seconds < -kSecondsFrom1601 || unix_seconds > kLast) return false;
  const ULONGLONG ticks = static_cast<ULONGLONG>(unix_seconds + kSecondsFrom1601) * 10000000ULL;
  const FILETIME utc_ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{}, local{};
  FILETIME local_ft{};
  if (!FileTimeToSystemTime(&utc_ft, &utc) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) ||
      !SystemTimeToFileTime(&local, &local_ft)) {
    return false;
  }
  const ULONGLONG local_ticks =
      (static_cast<ULONGLONG>(local_ft.dwHighDateTime) << 32) | local_ft.dwLowDateTime;
  out = {local.wYear,
         local.wMonth,
         local.wDay,
         local.wHour,
         local.wMinute,
         local.wSecond,
         static_cast<long>((static_cast<long long>(local_ticks) - static_cast<long long>(ticks)) /
                           10000000LL)};
  return true;
}

void open_in_shell(const std::filesystem::path& target) {
  ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

bool stdin_is_console() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != FALSE;
}

void use_utf8_console() { SetConsoleOutputCP(CP_UTF8); }

}  // namespace orvo::diskevents::scoop_os
