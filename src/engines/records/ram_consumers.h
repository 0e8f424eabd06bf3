// The memory-hungry applications' records: the consumers grouped by name, the snapshot the run
// report keeps (ram_consumers) and the outcome of closing chosen processes (ram_consumers_closed).
// Plain values, no shared state.
#pragma once

#include <string>
#include <vector>

#include "common/json.h"

namespace orvo::engines {

struct ConsumerGroup {
  std::string name;
  double mb = 0.0;
  std::vector<long> pids;
  bool safe = false;  // one of the names that may be closed without asking twice
  int count = 0;      // processes in the group

  bool operator==(const ConsumerGroup&) const = default;
};
// Keys: name, mb, pids, safe, count.
common::Json to_json(const ConsumerGroup& g);
ConsumerGroup consumer_group_from_json(const common::Json& j);

struct RamConsumerSnapshot {
  double free_gb = 0.0;
  double used_percent = 0.0;
  double total_gb = 0.0;
  std::vector<ConsumerGroup> top;

  bool operator==(const RamConsumerSnapshot&) const = default;
};
// Keys: free_gb, used_percent, total_gb, top.
common::Json to_json(const RamConsumerSnapshot& s);
// Items of `top` that are not objects are skipped.
RamConsumerSnapshot ram_consumer_snapshot_from_json(const common::Json& j);

struct RamCloseResult {
  std::vector<std::string> closed;
  std::vector<std::string> failed;
  int closed_n = 0;
  int failed_n = 0;

  bool operator==(const RamCloseResult&) const = default;
};
// Keys: closed, failed, closed_n, failed_n.
common::Json to_json(const RamCloseResult& r);
RamCloseResult ram_close_result_from_json(const common::Json& j);

// What one closing from the memory tab achieved, as the run report keeps it: the list the
// operator chose from and the texts of the close result.
struct RamCloseRecord {
  RamConsumerSnapshot before;
  std::vector<std::string> closed;
  std::vector<std::string> failed;

  bool operator==(const RamCloseRecord&) const = default;
};
// Keys: before, closed, failed.
common::Json to_json(const RamCloseRecord& r);
RamCloseRecord ram_close_record_from_json(const common::Json& j);

}  // namespace orvo::engines
