/*
 * Holds a run's processes beside the names of their sources, starts planned ones in order, and
 * runs posted jobs one by one on a single thread. spawn_run() hands each started process to
 * RunWorkers at once, so another thread can reach those already up while later ones are still
 * starting. post() and the destructor wake the spawner thread through one condition variable.
 */
#include "window/run/worker_spawner.h"

#include <algorithm>

namespace orvo::window {

void RunWorkers::add(std::unique_ptr<platform::WorkerProcess> process, std::string source) {
  std::lock_guard lock(m_);
  list_.push_back(std::move(process));
  sources_.push_back(std::move(source));
}

std::unique_ptr<platform::WorkerProcess> RunWorkers::take(const platform::WorkerProcess* p) {
  std::lock_guard lock(m_);
  const auto it =
      std::find_if(list_.begin(), list_.end(), [p](const auto& w) { return w.get() == p; });
  if (it == list_.end()) return nullptr;
  auto out = std::move(*it);
  // The position is worked out before list_.erase() makes the iterator invalid; both lists must
  // lose the same index to stay paired.
  sources_.erase(sources_.begin() + (it - list_.begin()));
  list_.erase(it);
  return out;
}

std::size_t RunWorkers::size() const {
  std::lock_guard lock(m_);
  return list_.size();
}

// f must not call back into this object: the lock is held and is not recursive.
void RunWorkers::for_each(const std::function<void(platform::WorkerProcess&)>& f) const {
  std::lock_guard lock(m_);
  for (const auto& p : list_) {
    try {
      f(*p);
    } catch (...) {
    }
  }
}

void RunWorkers::for_each_named(
    const std::function<void(platform::WorkerProcess&, const std::string&)>& f) const {
  std::lock_guard lock(m_);
  for (std::size_t i = 0; i < list_.size(); ++i) {
    try {
      f(*list_[i], sources_[i]);
    } catch (...) {
    }
  }
}

std::optional<std::string> spawn_run(engines::WorkerKinds kinds,
                                     const std::vector<PlannedWorker>& plan,
                                     const platform::StopSignal& stop,
                                     const std::shared_ptr<engines::StatusQueue>& queue,
                                     RunWorkers& workers) {
  for (const auto& w : plan) {
    // Asked before each start, so a stop halfway leaves the workers already added in the list.
    if (stop.is_set()) return std::nullopt;
    std::string error;
    auto process = engines::start_worker(kinds, w.kind, w.args, stop, queue, &error);
    if (!process) return error.empty() ? std::string("processo não iniciou") : error;
    workers.add(std::move(process), w.source);
  }
  return std::string();
}

// thread_ is declared last, so the lock, the queue and quit_ exist before loop() uses them.
WorkerSpawner::WorkerSpawner() : thread_([this] { loop(); }) {}

WorkerSpawner::~WorkerSpawner() {
  {
    std::lock_guard lock(m_);
    quit_ = true;
    jobs_.clear();
  }
  cv_.notify_all();
  thread_.join();
}

void WorkerSpawner::post(std::function<void()> job) {
  {
    std::lock_guard lock(m_);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

void WorkerSpawner::loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(m_);
      cv_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
      if (quit_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      // Run with the lock released, so a job may itself post another.
      job();
    } catch (...) {
    }
  }
}

}  // namespace orvo::window
