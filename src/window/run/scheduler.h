// The timer seam of the windows: run a job after a delay on the UI thread, and the time now.
// QtScheduler serves the program; ManualScheduler is a clock that only moves when told, so tests
// run start-up and run timers without waiting. post() is for the UI thread only; a job posted
// from a job runs on a later turn, never inside the post.
#pragma once

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace orvo::window {

class Scheduler {
 public:
  virtual ~Scheduler() = default;
  // Runs job once, delay_ms from now (0: as soon as the loop is free).
  virtual void post(int delay_ms, std::function<void()> job) = 0;
  // Monotonic milliseconds.
  virtual std::int64_t now_ms() const = 0;
};

// Qt timers on the thread of context; jobs whose context is gone never run.
class QtScheduler : public Scheduler {
 public:
  explicit QtScheduler(QObject* context);
  void post(int delay_ms, std::function<void()> job) override;
  std::int64_t now_ms() const override;

 private:
  QPointer<QObject> context_;
};

class ManualScheduler : public Scheduler {
 public:
  explicit ManualScheduler(std::int64_t start_ms = 0) : now_(start_ms) {}
  void post(int delay_ms, std::function<void()> job) override;
  std::int64_t now_ms() const override { return now_; }

  // Moves the clock forward by ms, running every job that falls due on the way, in the order of
  // their due times (posting order among equals), each with the clock set to its due time.
  void advance(std::int64_t ms);
  std::size_t pending() const { return jobs_.size(); }
  // Due time of the earliest pending job.
  std::optional<std::int64_t> next_due() const;

 private:
  std::int64_t now_;
  std::uint64_t seq_ = 0;
  std::map<std::pair<std::int64_t, std::uint64_t>, std::function<void()>> jobs_;
};

}  // namespace orvo::window
