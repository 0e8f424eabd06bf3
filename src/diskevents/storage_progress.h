// Progress and stop hooks of the storage operations (benchmark, queue load, self-test), which run
// on background threads of the main window. A progress callback receives a phase name and a
// fraction from 0 to 1; a stop check answers whether the run's stop event is set. Either may be
// empty. A callback that throws never stops the operation.
#pragma once

#include <functional>
#include <string>

namespace orvo::diskevents {

using ProgressFn = std::function<void(const std::string& phase, double fraction)>;
using StopCheck = std::function<bool()>;

inline void notify(const ProgressFn& progress, const std::string& phase, double fraction) {
  if (!progress) return;
  try {
    progress(phase, fraction);
  } catch (...) {
  }
}

inline bool is_stopped(const StopCheck& stop) {
  if (!stop) return false;
  try {
    return stop();
  } catch (...) {
    return false;
  }
}

}  // namespace orvo::diskevents
