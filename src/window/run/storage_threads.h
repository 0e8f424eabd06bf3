// The storage test's threads in the window process: the volume benchmark and the SMART watch of a
// run. They never touch the window: each reports through the status queue of the run that
// started it (source "DISCO"), captured at its start, so a thread that ends after its run can
// never post into the next one. The benchmark gets everything it needs at its start (volume,
// profile, size setting, drive list); it reads no widget and no settings variable. Start and
// wait from the UI thread; the thread bodies run on detached threads of their own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "diskevents/records/benchmark_result.h"
#include "diskevents/storage_progress.h"
#include "engines/stress_workers.h"
#include "platform/worker_process.h"

namespace orvo::window {

inline constexpr std::string_view kStorageSource = "DISCO";

// The benchmark's progress as the status queue gets it: at most one message per phase every
// 0.45 s, but a new phase and the last steps (99.5 % and up) always go through. One per
// benchmark thread; the thread is its only user.
class StorageProgressThrottle {
 public:
  static constexpr double kMinGapS = 0.45;
  static constexpr double kAlwaysFromPercent = 99.5;

  // The message text "{phase}|{percent:.1f}" to send now, else nothing. A value of 1.0 or less
  // is a fraction of one, a larger one already a percent.
  std::optional<std::string> accept(const std::string& phase, double value, double now_s);

 private:
  std::string last_phase_;
  double last_time_s_ = 0.0;
};

// What the benchmark thread runs on, captured on the UI thread at the run's start.
struct BenchmarkPlan {
  std::string volume;
  std::string profile = "complete";
  std::int64_t size_setting_mb = 2048;
  std::optional<std::vector<common::Json>> devices;
};

// The run a thread belongs to: its queue, its stop event and whether it is still the running
// run (cleared when the run ends or the next one begins).
struct StorageRunLink {
  std::shared_ptr<engines::StatusQueue> queue;
  std::shared_ptr<platform::StopSignal> stop;
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
};

// The storage operations the threads call; the defaults are the real ones. Tests hand in ones
// that block or fail on cue.
struct StorageHooks {
  std::function<std::int64_t(std::int64_t size_mb, const std::string& volume)> capped_size_mb;
  std::function<diskevents::BenchmarkResult(
      const std::string& volume, const std::string& profile, const diskevents::StopCheck& stop,
      const diskevents::ProgressFn& progress, std::int64_t size_mb,
      const std::optional<std::vector<common::Json>>& devices)>
      benchmark;
  std::function<std::vector<common::Json>()> list_devices;
  common::MonotonicClock clock;  // empty: the steady clock
  double watch_pause_s = 0.5;    // one step of the SMART watch's 60-step pause
  static StorageHooks system();
};

class StorageThreads {
 public:
  explicit StorageThreads(StorageHooks hooks = StorageHooks::system());

  // A new run's link; the previous run's link stops counting as running.
  StorageRunLink begin_run(std::shared_ptr<engines::StatusQueue> queue,
                           std::shared_ptr<platform::StopSignal> stop);
  // The current run is over: its SMART watch ends within one pause step.
  void end_run();

  void start_benchmark(const StorageRunLink& run, BenchmarkPlan plan);
  // Lists the drives every 30 s while the run is running; without ignore_stop_event it also
  // ends once the run's stop event is set.
  void start_smart_watch(const StorageRunLink& run, bool ignore_stop_event = false);

  // True once every storage thread started so far has ended; waits up to timeout for that.
  bool wait(std::chrono::milliseconds timeout);
  int alive() const;

 private:
  struct Tracker {
    std::mutex m;
    std::condition_variable cv;
    int alive = 0;
  };
  void launch(std::function<void()> body);

  StorageHooks hooks_;
  std::shared_ptr<Tracker> tracker_ = std::make_shared<Tracker>();
  std::optional<StorageRunLink> current_;
};

// The thread bodies, run on the calling thread; exposed for the tests.
void storage_benchmark_body(const StorageRunLink& run, const BenchmarkPlan& plan,
                            const StorageHooks& hooks);
void storage_smart_watch_body(const StorageRunLink& run, bool ignore_stop_event,
                              const StorageHooks& hooks);

}  // namespace orvo::window
