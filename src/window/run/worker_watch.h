// Whether each CPU and memory worker of a run is still doing its job: the time of the last message
// it sent, the longest gap between two of its messages, and whether it said its clean end. A
// worker whose process ends without that end message died; one silent for several times its own
// longest gap (never less than a floor, plus the silence its own work may need, such as the
// memory test's bit-fade hold) hangs, once it has sent two messages, so that a worker's own start
// (loading, allocating) is never taken for a hang. The GPU worker is not watched here: its phases
// and driver restarts have rules of their own. Pure, driven by the caller's clock; UI thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/worker_process.h"

namespace orvo::window {

inline constexpr std::int64_t kHungFloorMs = 30000;
inline constexpr std::int64_t kHungGapFactor = 6;

class WorkerWatch {
 public:
  // Starts watching `source` from now; `quiet_allowance_ms` is the silence its own work may need.
  void begin(const std::string& source, std::int64_t now_ms, std::int64_t quiet_allowance_ms = 0);
  void clear() { workers_.clear(); }
  bool watches(const std::string& source) const { return workers_.contains(source); }

  // A message from source (ignored for sources not watched); `clean_end` for its end message.
  void heard(const std::string& source, std::int64_t now_ms, bool clean_end);

  // The text naming a watched worker whose process ended without its end message, once; nothing
  // for a clean end, an unknown source or a worker already named.
  std::optional<std::string> ended(const std::string& source, const platform::WorkerEnd& end);

  // The texts naming the watched workers silent past their limit now, each once.
  std::vector<std::string> newly_hung(std::int64_t now_ms);

  // The silence after which source counts as hung; nothing when not watched.
  std::optional<std::int64_t> limit_ms(const std::string& source) const;

 private:
  struct Worker {
    std::int64_t last_ms = 0;
    std::int64_t longest_gap_ms = 0;
    std::int64_t allowance_ms = 0;
    bool clean_end = false;
    bool named = false;
    int messages = 0;
  };
  std::map<std::string, Worker> workers_;
};

// "CPU 3: processo encerrado sem finalizar (código 1)"; a signal reads as its negative number.
std::string worker_died_text(const std::string& source, const platform::WorkerEnd& end);
// "CPU 3: sem resposta há 45 s — worker travado (não finalizou)".
std::string worker_hung_text(const std::string& source, std::int64_t silent_ms);

}  // namespace orvo::window
