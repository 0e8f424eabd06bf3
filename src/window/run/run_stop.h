// The timing rules of stopping a run, free of the window so they can be read off a table: how long
// workers get to end by themselves, when they are terminated, when killed, and when the wait gives
// up on them and on the window's storage threads. Pure; times are milliseconds since the stop
// request.
#pragma once

#include <cstdint>

namespace orvo::window {

struct StopTimings {
  std::int64_t grace_ms;      // workers end by themselves
  std::int64_t kill_from_ms;  // terminated only until here, then killed as well
  std::int64_t deadline_ms;   // a last forced kill, and the wait ends
};

// A GPU worker may need a while to hand its device back; other workers end quickly.
inline constexpr StopTimings GPU_STOP{12000, 13000, 20000};
inline constexpr StopTimings OTHER_STOP{2500, 3500, 8000};
inline constexpr StopTimings stop_timings(bool gpu_worker) {
  return gpu_worker ? GPU_STOP : OTHER_STOP;
}

inline constexpr std::int64_t kStorageWaitMs = 12000;  // storage threads are abandoned after
inline constexpr int kStopFirstStepMs = 100;
inline constexpr int kStopStepMs = 150;
inline constexpr int kStorageJoinMs = 150;  // one join of the storage threads per step
inline constexpr int kFinishAfterWaitMs = 10;
inline constexpr int kFinishAfterForcedStopMs = 50;

// What one wait step does with the workers still alive.
struct WorkerStep {
  bool terminate = false;  // send the polite end
  bool hard = false;       // and kill the survivors
  bool last_kill = false;  // the deadline has come: log it and kill once more
};

// Nothing to do without live workers; within the grace the step only waits.
inline constexpr WorkerStep worker_step(std::int64_t since_ms, bool any_alive, bool gpu_worker) {
  const StopTimings t = stop_timings(gpu_worker);
  if (!any_alive || since_ms < t.grace_ms) return {};
  return {true, since_ms >= t.kill_from_ms, since_ms >= t.deadline_ms};
}

}  // namespace orvo::window
