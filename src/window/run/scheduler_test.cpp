/*
 * Drives both schedulers and records what ran. The manual one is stepped by hand, and the log of
 * job names with clock times is compared as a whole. The Qt one needs the application object
 * first, since its timers fire as the test pumps the event loop, with a time limit so that a lost
 * job fails the test instead of hanging it.
 */
#include "window/run/scheduler.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <memory>

#include "testing/qt_test_app.h"

namespace orvo::window {
namespace {

TEST(ManualScheduler, RunsDueJobsInTimeOrderWithTheClockAtTheirTime) {
  ManualScheduler s(1000);
  std::vector<std::pair<std::string, std::int64_t>> ran;
  auto job = [&](std::string name) { return [&, name] { ran.emplace_back(name, s.now_ms()); }; };
  s.post(400, job("b"));
  s.post(0, job("a"));
  s.post(400, job("c"));  // same time as b: posting order
  s.post(2500, job("late"));
  s.post(-5, job("negative"));  // counts as 0
  s.post(100, [&] {
    ran.emplace_back("chain", s.now_ms());
    s.post(0, job("chained"));  // runs later in the same advance, not inside post
  });
  // Stops at 1399, one short of b and c at 1400, so the next step of 1 is what brings them due.
  s.advance(399);
  EXPECT_EQ(s.now_ms(), 1399);
  s.advance(1);
  const std::vector<std::pair<std::string, std::int64_t>> want{{"a", 1000},     {"negative", 1000},
                                                               {"chain", 1100}, {"chained", 1100},
                                                               {"b", 1400},     {"c", 1400}};
  EXPECT_EQ(ran, want);
  EXPECT_EQ(s.pending(), 1u);
  EXPECT_EQ(s.next_due(), 3500);
  s.advance(5000);
  EXPECT_EQ(ran.back(), std::make_pair(std::string("late"), std::int64_t{3500}));
  // 1400 + 5000: the clock goes the full way, past the last job at 3500.
  EXPECT_EQ(s.now_ms(), 6400);
  EXPECT_FALSE(s.next_due());
}

TEST(QtScheduler, RunsOnTheLoopAndDropsJobsOfAGoneContext) {
  orvo::testing::test_app();
  auto context = std::make_unique<QObject>();
  QtScheduler s(context.get());
  const auto t0 = s.now_ms();
  int ran = 0;
  bool dropped_ran = false;
  s.post(20, [&] { ++ran; });
  s.post(0, [&] { ++ran; });
  EXPECT_EQ(ran, 0) << "never inside post";
  QElapsedTimer wait;
  wait.start();
  while (ran < 2 && wait.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(ran, 2);
  EXPECT_GE(s.now_ms() - t0, 20);

  // One job is posted before the context goes and one after it; either one running would set the
  // flag.
  s.post(10, [&] { dropped_ran = true; });
  context.reset();
  s.post(0, [&] { dropped_ran = true; });
  wait.restart();
  while (wait.elapsed() < 100) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_FALSE(dropped_ran);
}

}  // namespace
}  // namespace orvo::window
