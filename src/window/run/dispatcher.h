// How background work reaches the UI thread. Threads never touch a widget: they hand a job to the
// one dispatcher, which runs it on the UI thread by a queued call, and only while the object the
// job was meant for still exists (a result for a closed window is dropped). The dispatcher is
// made on the UI thread before the first worker thread starts and is never destroyed, so a thread
// that outlives every window still has somewhere to hand its result.
#pragma once

#include <QObject>
#include <QPointer>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace orvo::window {

class UiDispatcher : public QObject {
 public:
  // The process's dispatcher; the first call must come from the UI thread.
  static UiDispatcher& instance();

  // Runs job on the UI thread if guard still points at its object then. Any thread; the guard
  // must have been taken on the UI thread.
  void hand_back(const QPointer<QObject>& guard, std::function<void()> job);

  // Starts work on a detached thread of its own and hands its result to done on the UI thread,
  // unless target is gone by then. UI thread only. A work that throws hands back nothing.
  template <class Result>
  void run(QObject* target, std::function<Result()> work, std::function<void(Result)> done) {
    QPointer<QObject> guard(target);
    std::thread([this, guard, work = std::move(work), done = std::move(done)]() mutable {
      try {
        auto result = work();
        hand_back(guard, [done = std::move(done), result = std::move(result)]() mutable {
          done(std::move(result));
        });
      } catch (...) {
      }
    }).detach();
  }

 private:
  UiDispatcher() = default;
};

}  // namespace orvo::window
