/*
 * Runs jobs after a delay, either on Qt's timers or on a hand-driven clock that moves only in
 * advance().
 */
#include "window/run/scheduler.h"

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>

namespace orvo::window {

QtScheduler::QtScheduler(QObject* context) : context_(context) {}

void QtScheduler::post(int delay_ms, std::function<void()> job) {
  if (!context_) return;
  // Qt drops the job if the context is destroyed before the timer fires.
  QTimer::singleShot(std::max(delay_ms, 0), context_.data(), std::move(job));
}

std::int64_t QtScheduler::now_ms() const {
  static const QElapsedTimer origin = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return origin.elapsed();
}

void ManualScheduler::post(int delay_ms, std::function<void()> job) {
  jobs_.emplace(std::make_pair(now_ + std::max(delay_ms, 0), seq_++), std::move(job));
}

void ManualScheduler::advance(std::int64_t ms) {
  const std::int64_t until = now_ + std::max<std::int64_t>(ms, 0);
  while (!jobs_.empty() && jobs_.begin()->first.first <= until) {
    // Taken out before it runs, so a job may post others; those due by the end time run in this
    // same loop.
    auto node = jobs_.extract(jobs_.begin());
    now_ = node.key().first;
    node.mapped()();
  }
  now_ = until;
}

std::optional<std::int64_t> ManualScheduler::next_due() const {
  if (jobs_.empty()) return std::nullopt;
  return jobs_.begin()->first.first;
}

}  // namespace orvo::window
