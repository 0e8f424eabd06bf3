// The worker runtime's contract, with this test binary as the worker executable (its worker kinds
// are in seam_main_test.cpp), so the same cases run wherever the binary does.
#include "platform/worker_process.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/processes.h"

namespace orvo::platform {
namespace {
using namespace std::chrono_literals;

// A row needs at least four entries, because the failure message below reads argv[2] and argv[3].
struct InvocationCase {
  std::vector<const char*> argv;
  bool ok;
};

TEST(WorkerInvocation, ReadsWellFormedCallsAndRefusesTheRest) {
  // Entries run executable, flag, kind, parent pid, status handle, stop handle, then optional
  // arguments, so six is the shortest accepted call. Each refused row spoils one thing, such as a
  // pid of 0 or a sign or space before a number.
  const std::vector<InvocationCase> cases = {
      {{"exe", "--orvo-worker", "cpu", "41", "5", "6", "[0]"}, true},
      {{"exe", "--orvo-worker", "cpu", "41", "5", "6"}, true},
      {{"exe", "--orvo-worker", "cpu", "41", "5"}, false},
      {{"exe", "--orvo-worker", "CPU", "41", "5", "6"}, false},
      {{"exe", "--orvo-worker", "cpu;rm", "41", "5", "6"}, false},
      {{"exe", "--orvo-worker", "", "41", "5", "6"}, false},
      {{"exe", "--orvo-worker", "cpu", "x41", "5", "6"}, false},
      {{"exe", "--orvo-worker", "cpu", "0", "5", "6"}, false},
      {{"exe", "--orvo-worker", "cpu", "41", "5x", "6"}, false},
      {{"exe", "--orvo-worker", "cpu", "41", "5", "-6"}, false},
      {{"exe", "--orvo-worker", "cpu", "41", "", "6"}, false},
      {{"exe", "--orvo-worker", "cpu", "+41", "5", "6"}, false},
      {{"exe", "--orvo-worker", "cpu", " 41", "5", "6"}, false},
      {{"exe", "--worker", "cpu", "41", "5", "6"}, false},
  };
  for (const auto& c : cases) {
    std::string err;
    const auto inv = parse_worker_invocation(static_cast<int>(c.argv.size()), c.argv.data(), &err);
    EXPECT_EQ(inv.has_value(), c.ok) << c.argv[2] << " " << c.argv[3];
    // A refusal must also say why; nothing is asked of err when the call is accepted.
    if (!c.ok) {
      EXPECT_FALSE(err.empty());
    }
  }
  // Of the 8 entries the first six are fixed, which leaves two arguments; "[1, 2]" must stay one
  // despite its space.
  const char* argv[] = {"exe", "--orvo-worker", "ram", "41", "5", "6", "[1, 2]", "more"};
  const auto inv = parse_worker_invocation(8, argv);
  ASSERT_TRUE(inv);
  EXPECT_EQ(inv->kind, "ram");
  EXPECT_EQ(inv->parent_pid, 41);
  EXPECT_EQ(inv->status, 5);
  EXPECT_EQ(inv->stop, 6);
  EXPECT_EQ(inv->args, (std::vector<std::string>{"[1, 2]", "more"}));
}

// With argc 1 there is no argv[1] to look at, and these arrays have no closing null. The flag
// alone is enough here; the remaining entries are for parse_worker_invocation to judge.
TEST(WorkerInvocation, OnlyTheWorkerFlagMakesAWorker) {
  const char* window[] = {"exe"};
  const char* other[] = {"exe", "--help"};
  const char* worker[] = {"exe", "--orvo-worker"};
  EXPECT_FALSE(is_worker_invocation(1, window));
  EXPECT_FALSE(is_worker_invocation(2, other));
  EXPECT_TRUE(is_worker_invocation(2, worker));
}

TEST(StopSignal, ASetSignalStaysSetForEveryWorker) {
  const auto signal = StopSignal::create();
  ASSERT_TRUE(signal);
  const StopFlag first(signal->worker_handle());
  const StopFlag second(signal->worker_handle());
  EXPECT_FALSE(first.is_set());
  EXPECT_FALSE(signal->is_set());
  signal->set();
  signal->set();
  // Repeated reads through both flags would catch a test that uses the signal up, where the first
  // reader sees it set and the next does not.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(first.is_set());
    EXPECT_TRUE(second.is_set());
  }
  EXPECT_TRUE(signal->is_set());
}

// The lines one worker sent, collected on its reader thread.
struct Lines {
  std::mutex m;
  std::vector<std::string> got;
  // The handler keeps a pointer to this object, so a Lines must outlive the worker that uses it.
  // The tests declare it first, so that it is destroyed last.
  WorkerProcess::LineHandler handler() {
    return [this](std::string_view line) {
      std::lock_guard lock(m);
      got.emplace_back(line);
    };
  }
  std::vector<std::string> take() {
    std::lock_guard lock(m);
    return got;
  }
  // Waits up to 20 s for at least n lines.
  std::vector<std::string> wait_for(std::size_t n) {
    // 2000 rounds of 10 ms make the 20 s. take() releases the lock before each sleep, so the
    // reader thread can add lines; on time-out the caller gets whatever has come and must check
    // it.
    for (int i = 0; i < 2000 && take().size() < n; ++i) std::this_thread::sleep_for(10ms);
    return take();
  }
};

TEST(Workers, EachHasItsOwnChannelAndAllSeeOneStop) {
  const auto stop = StopSignal::create();
  ASSERT_TRUE(stop);
  Lines a, b;
  std::string error;
  auto first = WorkerProcess::start({"echo", {"um", "dois três"}, {}}, *stop, a.handler(), &error);
  ASSERT_TRUE(first) << error;
  auto second = WorkerProcess::start({"echo", {"outro"}, {}}, *stop, b.handler(), &error);
  ASSERT_TRUE(second) << error;
  EXPECT_NE(first->pid(), second->pid());
  EXPECT_EQ(a.wait_for(1), std::vector<std::string>{"hello um dois três"});
  EXPECT_EQ(b.wait_for(1), std::vector<std::string>{"hello outro"});
  EXPECT_TRUE(first->running());

  stop->set();
  // wait() returns true only once the channel is read to its end, so the final "stopped" line is
  // already collected and take() needs no polling.
  ASSERT_TRUE(first->wait(20s));
  ASSERT_TRUE(second->wait(20s));
  EXPECT_EQ(a.take(), (std::vector<std::string>{"hello um dois três", "stopped"}));
  EXPECT_EQ(b.take(), (std::vector<std::string>{"hello outro", "stopped"}));
  const auto end = first->end();
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->signaled);
  EXPECT_EQ(end->code, 0);
}

// Another run's stop signal, inheritable and alive in this process while the worker starts, must
// not reach the worker: it holds its own channel and stop signal only. The same handle value may
// name an object of the worker's own, so the proof is that what the worker sees at that value
// does not follow the other signal: asked before and after it is set, the answer stays.
TEST(Workers, AWorkerHoldsOnlyItsOwnHandles) {
  const auto stop = StopSignal::create();
  const auto other = StopSignal::create();
  ASSERT_TRUE(stop && other);
  auto ask = [&] {
    Lines lines;
    std::string error;
    auto w = WorkerProcess::start({"holds", {std::to_string(other->worker_handle())}, {}}, *stop,
                                  lines.handler(), &error);
    EXPECT_TRUE(w) << error;
    // An ASSERT would return void, which this value-returning lambda cannot do, so a failed start
    // yields an empty list.
    if (!w) return std::vector<std::string>{};
    EXPECT_TRUE(w->wait(20s));
    return lines.take();
  };
  const auto before = ask();
  other->set();
  const auto after = ask();
  // Without this, two runs that reported nothing would compare equal and pass.
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before, after) << "the worker sees the other run's stop signal";
}

TEST(Workers, AWorkerEndsWhenTheProcessThatStartedItIsKilled) {
  const auto stop = StopSignal::create();
  ASSERT_TRUE(stop);
  Lines lines;
  std::string error;
  auto parent = WorkerProcess::start({"parent", {}, {}}, *stop, lines.handler(), &error);
  ASSERT_TRUE(parent) << error;
  const auto said = lines.wait_for(1);
  ASSERT_EQ(said.size(), 1u);
  const long grandchild = std::stol(said[0]);
  // The grandchild must be seen alive before the kill, or the wait for its exit would also succeed
  // for a process that never ran.
  ASSERT_TRUE(process_info(grandchild)) << "the worker's own worker is not running";
  parent->kill();
  ASSERT_TRUE(parent->wait(10s));
  EXPECT_TRUE(wait_process_exit(grandchild, 10.0));
}

TEST(Workers, KilledWorkerEndsAndIsToldApart) {
  const auto stop = StopSignal::create();
  ASSERT_TRUE(stop);
  Lines lines;
  auto w = WorkerProcess::start({"echo", {}, {}}, *stop, lines.handler());
  ASSERT_TRUE(w);
  // The first line shows the worker is up, so the kill hits a running worker and not one still
  // starting.
  ASSERT_EQ(lines.wait_for(1).size(), 1u);
  w->kill();
  ASSERT_TRUE(w->wait(10s));
  const auto end = w->end();
  ASSERT_TRUE(end);
  // On Linux the kill shows as a signal; on Windows TerminateProcess leaves only an exit code,
  // which must then differ from 0.
  EXPECT_TRUE(end->signaled || end->code != 0);
  // Still one line: a worker ended by the stop signal would have added "stopped".
  EXPECT_EQ(lines.take().size(), 1u);
}

}  // namespace
}  // namespace orvo::platform
