// The running processes and the machine's memory, as the RAM preparation and telemetry read them,
// and ending a process by id. A process that vanishes or refuses access while being read is
// skipped, never an error. Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvo::platform {

struct ProcessInfo {
  long pid = 0;
  std::string name;                        // executable name as the system shows it
  std::optional<std::uint64_t> rss_bytes;  // resident memory; absent when unreadable
  std::uint64_t start_time = 0;            // opaque start stamp: same process <=> same stamp
};

// Every process that could be read; nullopt when the walk itself cannot start.
std::optional<std::vector<ProcessInfo>> list_processes();
// One process; nullopt when it does not exist (or cannot be read).
std::optional<ProcessInfo> process_info(long pid);

struct MemoryStatus {
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
};
std::optional<MemoryStatus> read_memory_status();

// Asks the process to end (SIGTERM; TerminateProcess on Windows). Empty text on success, else the
// system's error text.
std::string terminate_process(long pid);
std::string kill_process(long pid);
// Waits up to timeout_s for the process to end; true when it has ended.
bool wait_process_exit(long pid, double timeout_s);

}  // namespace orvo::platform
