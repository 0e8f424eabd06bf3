// Memory-hungry applications before a RAM test: the largest consumers grouped by name, their
// texts for the operator and for the shop's Telegram chat, and closing chosen processes by id.
// Runs on background threads of its callers. The only state kept between calls is the identity
// (name and start time) of each process a listing saw, so that a close request can never end an
// unrelated process that reused a listed id.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/json.h"
#include "engines/records/ram_consumers.h"
#include "platform/processes.h"

namespace orvo::engines {

extern const std::set<std::string>& SAFE_CLOSE_NAMES;
extern const std::set<std::string>& PROTECTED_NAMES;

// Where the process list and the memory figures come from; tests inject their own.
struct ProcessSource {
  std::function<std::optional<std::vector<platform::ProcessInfo>>()> list =
      platform::list_processes;
  std::function<std::optional<platform::MemoryStatus>()> memory = platform::read_memory_status;
  long own_pid = 0;  // 0: this process
};

std::vector<ConsumerGroup> list_ram_consumers(int limit = 12, double min_mb = 40.0,
                                              const ProcessSource& src = {});
RamConsumerSnapshot snapshot_ram_consumers(int limit = 10, const ProcessSource& src = {});

// The formatters take the snapshot as JSON (as the run report keeps it); an absent or non-object
// snapshot gives an empty text or no lines.
std::string format_consumers_plain(const common::Json& snapshot, int max_items = 10);
std::vector<std::string> format_consumers_telegram(const common::Json& snapshot, int max_items = 8);
std::string format_consumers_standalone_message(const common::Json& snapshot,
                                                const common::Json& identity = nullptr,
                                                const std::string& operator_name = "",
                                                int max_items = 10);

// pids is a JSON array; items that are not integers are skipped.
RamCloseResult terminate_by_pids(const common::Json& pids, double timeout_s = 2.0);

// Records what a listing saw of one process (the walk calls it for every process it reads).
void remember_listed_process(const platform::ProcessInfo& p);

}  // namespace orvo::engines
