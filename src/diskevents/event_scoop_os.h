// The few operating-system calls of the event code: local time with its UTC offset (the collector
// and the event watchers' queries), opening a file or folder for the technician, and the
// collector's console. Kept free of
// third-party headers so the Windows side compiles alone.
#pragma once

#include <cstdint>
#include <filesystem>

namespace orvo::diskevents::scoop_os {

struct LocalTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  long utc_offset_seconds = 0;
};

// False when the time cannot be converted.
bool local_time(std::int64_t unix_seconds, LocalTime& out);

// Shows a file or folder to the technician (the desktop's file manager or viewer); failures are
// ignored, and nothing is waited for.
void open_in_shell(const std::filesystem::path& target);

// True when standard input is an interactive console.
bool stdin_is_console();

// Makes the console show the UTF-8 this program writes.
void use_utf8_console();

}  // namespace orvo::diskevents::scoop_os
