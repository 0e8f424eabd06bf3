// Starting a run's worker processes off the UI thread. One long-lived thread takes the jobs of
// every run in turn (process starts, the keep-awake hold), so the window never waits for a
// process to come up. RunWorkers is shared by that thread, which adds the processes it starts,
// and the UI thread, which stops them; any thread may use it.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "engines/worker_runtime.h"
#include "platform/worker_process.h"

namespace orvo::window {

class RunWorkers {
 public:
  // `source` is the name its messages carry ("CPU 3"); empty for a worker the run does not watch.
  void add(std::unique_ptr<platform::WorkerProcess> process, std::string source = {});
  std::size_t size() const;
  // Takes p out of the list; nullptr when it is not there.
  std::unique_ptr<platform::WorkerProcess> take(const platform::WorkerProcess* p);
  // Calls f on each process in start order, under the lock; a throwing f skips only that one.
  void for_each(const std::function<void(platform::WorkerProcess&)>& f) const;
  // The same, with each one's source.
  void for_each_named(
      const std::function<void(platform::WorkerProcess&, const std::string&)>& f) const;

 private:
  mutable std::mutex m_;
  std::vector<std::unique_ptr<platform::WorkerProcess>> list_;
  std::vector<std::string> sources_;  // beside list_
};

// One worker of a run as planned on the UI thread: its kind and positional arguments.
struct PlannedWorker {
  std::string kind;
  common::Json args;
  std::string source{};  // the source its messages carry; empty: not watched
};

// Starts the plan in order onto `workers`. Nothing (and no callback due) when the stop was set
// before a start; otherwise the first failure's text, or empty when every worker started.
std::optional<std::string> spawn_run(engines::WorkerKinds kinds,
                                     const std::vector<PlannedWorker>& plan,
                                     const platform::StopSignal& stop,
                                     const std::shared_ptr<engines::StatusQueue>& queue,
                                     RunWorkers& workers);

class WorkerSpawner {
 public:
  WorkerSpawner();
  // Waits for the job under way; jobs not yet begun are dropped.
  ~WorkerSpawner();
  WorkerSpawner(const WorkerSpawner&) = delete;
  WorkerSpawner& operator=(const WorkerSpawner&) = delete;

  // Any thread. Jobs run one at a time, in posting order; a throwing job costs only itself.
  void post(std::function<void()> job);

 private:
  void loop();
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace orvo::window
