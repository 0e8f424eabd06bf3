#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <ctime>

#include "diskevents/event_scoop_os.h"

namespace orvo::diskevents::scoop_os {

bool local_time(std::int64_t unix_seconds, LocalTime& out) {
  const time_t t = static_cast<time_t>(unix_seconds);
  struct tm tm {};
  if (localtime_s(&tm, &t) != 0) return false;
  struct tm as_utc = tm;
  const time_t shifted = _mkgmtime(&as_utc);
  if (shifted == static_cast<time_t>(-1)) return false;
  out = {tm.tm_year + 1900,
         tm.tm_mon + 1,
         tm.tm_mday,
         tm.tm_hour,
         tm.tm_min,
         tm.tm_sec,
         static_cast<long>(shifted - t)};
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
