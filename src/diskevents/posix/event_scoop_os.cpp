#include "diskevents/event_scoop_os.h"

#include <spawn.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

extern char** environ;

namespace orvo::diskevents::scoop_os {

bool local_time(std::int64_t unix_seconds, LocalTime& out) {
  ::tzset();  // localtime_r does not look at TZ again by itself
  const time_t t = static_cast<time_t>(unix_seconds);
  struct tm tm {};
  if (!::localtime_r(&t, &tm)) return false;
  out = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,  tm.tm_hour,
         tm.tm_min,         tm.tm_sec,     tm.tm_gmtoff};
  return true;
}

void open_in_shell(const std::filesystem::path& target) {
  // Only a desktop session has something to show the folder with.
  const char* x11 = std::getenv("DISPLAY");
  const char* wl = std::getenv("WAYLAND_DISPLAY");
  if ((!x11 || !*x11) && (!wl || !*wl)) return;
  std::string prog = "xdg-open", arg = target.string();
  char* argv[] = {prog.data(), arg.data(), nullptr};
  pid_t pid = 0;
  // Not waited for: some desktops keep xdg-open running while the viewer is open, and the console
  // program must not hang on it. The short-lived program exits soon and its child is reaped then.
  ::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
}

bool stdin_is_console() { return ::isatty(STDIN_FILENO) == 1; }

void use_utf8_console() {}

}  // namespace orvo::diskevents::scoop_os
