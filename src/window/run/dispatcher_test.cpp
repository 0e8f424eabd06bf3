/*
 * Exercises the route from a detached worker thread through the dispatcher's queue back to the UI
 * thread. The test thread plays the UI thread, and queued jobs run only while it spins the event
 * loop. The three tests cover delivery, a target destroyed before delivery, and a work that
 * throws.
 */
#include "window/run/dispatcher.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QWidget>
#include <atomic>
#include <memory>

#include "testing/qt_test_app.h"

namespace orvo::window {
namespace {

using orvo::testing::spin_until;

TEST(UiDispatcher, HandsABackgroundResultToTheUiThread) {
  orvo::testing::test_app();
  QWidget target;
  std::thread::id worked_on, done_on;
  std::optional<int> got;
  UiDispatcher::instance().run<int>(
      &target,
      [&] {
        worked_on = std::this_thread::get_id();
        return 42;
      },
      [&](int v) {
        done_on = std::this_thread::get_id();
        got = v;
      });
  // Both lambdas write to this frame's locals by reference, so the test waits here for the result
  // before it returns.
  spin_until([&] { return got.has_value(); });
  EXPECT_EQ(got, 42);
  EXPECT_NE(worked_on, std::this_thread::get_id());
  EXPECT_EQ(done_on, std::this_thread::get_id());
}

TEST(UiDispatcher, DropsAResultWhoseWindowIsGone) {
  orvo::testing::test_app();
  auto target = std::make_unique<QWidget>();
  std::atomic<bool> release{false}, finished{false};
  bool delivered = false;
  UiDispatcher::instance().run<int>(
      target.get(),
      [&] {
        while (!release) std::this_thread::yield();
        return 1;
      },
      [&](int) { delivered = true; });
  target.reset();  // the window closes while the work runs
  // Released only after the reset, so the worker's hand-back finds the guard already null.
  release = true;
  // A later hand-back to a live object marks when the dropped one has been through the queue.
  QObject marker;
  QPointer<QObject> guard(&marker);
  std::thread([&, guard] {
    // Gives the released worker time to queue its job first; calls queued to one object run in
    // posting order.
    QThread::msleep(50);
    UiDispatcher::instance().hand_back(guard, [&] { finished = true; });
  }).join();
  spin_until([&] { return finished.load(); });
  EXPECT_TRUE(finished);
  EXPECT_FALSE(delivered);
}

TEST(UiDispatcher, AWorkThatThrowsHandsBackNothing) {
  orvo::testing::test_app();
  QObject target;
  bool delivered = false;
  UiDispatcher::instance().run<int>(
      &target, []() -> int { throw std::runtime_error("falhou"); }, [&](int) { delivered = true; });
  // The condition never holds, so the spin ends only at its limit of 100, leaving time for a wrong
  // delivery to show.
  spin_until([] { return false; }, 100);
  EXPECT_FALSE(delivered);
}

}  // namespace
}  // namespace orvo::window
