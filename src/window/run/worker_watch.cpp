/*
 * Judges from message times and process ends whether a worker has died or gone silent. begin()
 * opens an entry, heard() updates its gaps, and ended() and newly_hung() return texts to show.
 * Those two share one mark per worker, so a worker named as hung is not named again when its
 * process ends.
 */
#include "window/run/worker_watch.h"

#include <fmt/format.h>

#include <algorithm>

namespace orvo::window {

void WorkerWatch::begin(const std::string& source, std::int64_t now_ms,
                        std::int64_t quiet_allowance_ms) {
  Worker w;
  w.last_ms = now_ms;
  w.allowance_ms = std::max<std::int64_t>(0, quiet_allowance_ms);
  workers_[source] = w;
}

void WorkerWatch::heard(const std::string& source, std::int64_t now_ms, bool clean_end) {
  const auto it = workers_.find(source);
  if (it == workers_.end()) return;
  Worker& w = it->second;
  w.longest_gap_ms = std::max(w.longest_gap_ms, now_ms - w.last_ms);
  // A time older than the last one must not move it back, or the silence would be overstated.
  w.last_ms = std::max(w.last_ms, now_ms);
  w.clean_end = w.clean_end || clean_end;
  ++w.messages;
}

std::optional<std::string> WorkerWatch::ended(const std::string& source,
                                              const platform::WorkerEnd& end) {
  const auto it = workers_.find(source);
  if (it == workers_.end() || it->second.clean_end || it->second.named) return std::nullopt;
  it->second.named = true;
  return worker_died_text(source, end);
}

std::optional<std::int64_t> WorkerWatch::limit_ms(const std::string& source) const {
  const auto it = workers_.find(source);
  if (it == workers_.end()) return std::nullopt;
  const Worker& w = it->second;
  // The allowance is added outside the maximum, so it lengthens the floor as well as a limit grown
  // from the longest gap.
  return std::max(kHungFloorMs, kHungGapFactor * w.longest_gap_ms) + w.allowance_ms;
}

std::vector<std::string> WorkerWatch::newly_hung(std::int64_t now_ms) {
  std::vector<std::string> out;
  for (auto& [source, w] : workers_) {
    // A worker heard from fewer than two times has shown no pace to judge its silence by.
    if (w.clean_end || w.named || w.messages < 2) continue;
    const std::int64_t silent = now_ms - w.last_ms;
    if (silent <= *limit_ms(source)) continue;
    w.named = true;
    out.push_back(worker_hung_text(source, silent));
  }
  return out;
}

std::string worker_died_text(const std::string& source, const platform::WorkerEnd& end) {
  // A worker ended by signal 9 is shown as -9, apart from an exit code of 9.
  return fmt::format("{}: processo encerrado sem finalizar (código {})", source,
                     end.signaled ? -end.code : end.code);
}

std::string worker_hung_text(const std::string& source, std::int64_t silent_ms) {
  return fmt::format("{}: sem resposta há {} s — worker travado (não finalizou)", source,
                     silent_ms / 1000);
}

}  // namespace orvo::window
