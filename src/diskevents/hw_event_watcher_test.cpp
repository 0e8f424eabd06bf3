#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "diskevents/kernel_log.h"
#include "diskevents/records/round_trip_test_util.h"
#include "diskevents/windows_gpu_events.h"
#include "diskevents/windows_whea_events.h"

namespace orvo::diskevents {
namespace {

using namespace std::chrono_literals;

template <typename Event = GpuWindowsEvent>
Event ev(std::optional<std::int64_t> record, const std::string& msg) {
  Event e;
  e.record_id = record;
  e.time = "2026-12-17T10:00:00";
  e.provider = "p";
  e.message = msg;
  return e;
}

// A scripted sequence of cycles; the last answer repeats.
template <typename Event = GpuWindowsEvent>
struct Script {
  using Result = FetchResult<Event>;
  std::mutex mu;
  std::deque<Result> answers;
  std::atomic<int> calls{0};
  EventFetcher<Event> fetcher() {
    return [this](SystemTime) {
      ++calls;
      std::lock_guard lock(mu);
      Result r = answers.front();
      if (answers.size() > 1) answers.pop_front();
      return r;
    };
  }
};

template <typename Pred>
bool eventually(Pred p) {
  for (int i = 0; i < 300; ++i) {
    if (p()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

template <typename Event>
std::vector<std::string> messages(const std::vector<Event>& v) {
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(e.message);
  return out;
}

TEST(HwEventWatcher, EachEventIsHandedOutOnceAcrossPolls) {
  Script<> s;
  s.answers = {Script<>::Result{true, {ev(1, "a"), ev(2, "b")}, ""},
               Script<>::Result{true, {ev(2, "b"), ev(3, "c"), ev(std::nullopt, "x")}, ""},
               Script<>::Result{true, {ev(3, "c"), ev(std::nullopt, "x")}, ""}};
  WindowsGpuEventWatcher w(std::nullopt, 0.01, s.fetcher());
  EXPECT_DOUBLE_EQ(w.poll_interval_s(), 1.0);  // raised to the smallest interval
  w.start();
  std::vector<std::string> got;
  ASSERT_TRUE(eventually([&] {
    for (auto& m : messages(w.poll())) got.push_back(m);
    return got.size() >= 4;
  }));
  std::this_thread::sleep_for(1200ms);  // one more cycle with repeats only
  for (auto& m : messages(w.poll())) got.push_back(m);
  w.stop();
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c", "x"}));
  EXPECT_GE(s.calls.load(), 3);
}

TEST(HwEventWatcher, WheaHandsOutEventsWithoutRecordEveryCycle) {
  Script<WheaEvent> s;
  s.answers = {{true, {ev<WheaEvent>(std::nullopt, "x")}, ""}};
  WindowsWheaEventWatcher w(std::nullopt, 0.5, s.fetcher());
  EXPECT_DOUBLE_EQ(w.poll_interval_s(), 2.0);
  w.poll();  // no thread alive: the cycle runs on the watcher's own thread
  ASSERT_TRUE(eventually([&] { return s.calls.load() == 1 && !w.thread_alive(); }));
  EXPECT_EQ(messages(w.poll()), std::vector<std::string>{"x"});
  ASSERT_TRUE(eventually([&] { return s.calls.load() == 2 && !w.thread_alive(); }));
  EXPECT_EQ(messages(w.poll()), std::vector<std::string>{"x"});
  w.stop();
}

TEST(HwEventWatcher, DisplayDriverFailureIsRememberedAndReportedOnce) {
  Script<> s;
  s.answers = {Script<>::Result{false, {}, "Access denied"},
               Script<>::Result{false, {}, "Other failure"},
               Script<>::Result{true, {ev(5, "ok")}, ""}};
  WindowsGpuEventWatcher w(std::nullopt, 1.0, s.fetcher());
  ::testing::internal::CaptureStderr();
  w.poll();
  ASSERT_TRUE(eventually([&] { return s.calls.load() == 1 && !w.thread_alive(); }));
  w.poll();
  ASSERT_TRUE(eventually([&] { return s.calls.load() == 2 && !w.thread_alive(); }));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[windows_gpu_events] Access denied\n");
  EXPECT_EQ(w.last_error(), "Other failure");
  w.stop();
}

TEST(HwEventWatcher, StopIsPromptAndAStoppedWatcherOnlyHandsOutWhatIsPending) {
  Script<> s;
  s.answers = {Script<>::Result{true, {ev(1, "a")}, ""}};
  auto w = std::make_shared<WindowsGpuEventWatcher>(std::nullopt, 60.0, s.fetcher());
  w->start();
  ASSERT_TRUE(eventually([&] { return s.calls.load() == 1; }));
  const auto t0 = std::chrono::steady_clock::now();
  stop_gpu_event_watcher(w);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);  // the 60 s wait is interrupted
  EXPECT_FALSE(w->thread_alive());
  EXPECT_EQ(messages(poll_gpu_events(w)), std::vector<std::string>{"a"});
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(s.calls.load(), 1);  // no query after stop
  EXPECT_TRUE(poll_gpu_events(nullptr).empty());
  EXPECT_TRUE(poll_whea_events(nullptr).empty());
  stop_whea_event_watcher(nullptr);
}

TEST(KernelLog, MachineCheckEdacAerAndGpuDriverLines) {
  KernelLogSource src{ORVO_TESTDATA "/kernel_log/kmsg.txt", 1'700'000'000'000'000};
  const auto whea = read_kernel_events<WheaEvent>(src, 1'700'000'000'000'000 + 1'500'000);
  ASSERT_TRUE(whea.ok);
  // The EDAC line reports 4 corrected errors: 4 events.
  ASSERT_EQ(whea.events.size(), 7u);
  EXPECT_EQ(whea.events[0].provider, "mce");
  EXPECT_EQ(whea.events[0].record_id, 101 * kMaxEventsPerKernelLine);
  for (std::size_t i = 2; i < 6; ++i) {
    EXPECT_EQ(whea.events[i].provider, "EDAC");
    EXPECT_EQ(whea.events[i].kind, WheaEventKind::corrected);
  }
  EXPECT_EQ(whea.events[6].provider, "PCIe AER");
  EXPECT_EQ(whea.events[6].kind, WheaEventKind::uncorrectable);

  const auto gpu = read_kernel_events<GpuWindowsEvent>(src, 1'700'000'000'000'000);
  ASSERT_EQ(gpu.events.size(), 4u);
  EXPECT_EQ(gpu.events[0].kind, GpuEventKind::xid);
  EXPECT_EQ(gpu.events[0].provider, "nvidia");
  EXPECT_EQ(gpu.events[1].provider, "amdgpu");
  EXPECT_EQ(gpu.events[1].kind, GpuEventKind::tdr);
  EXPECT_EQ(gpu.events[2].kind, GpuEventKind::reset);
  EXPECT_EQ(gpu.events[3].provider, "i915");
  EXPECT_EQ(gpu.events[3].kind, GpuEventKind::tdr);
  // What a poll hands out (no record number) travels and reads back.
  for (auto e : whea.events) {
    e.record_id.reset();
    records_test::expect_round_trip(e, whea_event_from_json);
  }
  for (auto e : gpu.events) {
    e.record_id.reset();
    records_test::expect_round_trip(e, gpu_windows_event_from_json);
  }
  // Events logged before the watcher's start are left out.
  EXPECT_EQ(
      read_kernel_events<GpuWindowsEvent>(src, 1'700'000'000'000'000 + 7'500'000).events.size(),
      3u);
  EXPECT_FALSE(read_kernel_events<WheaEvent>({"/nonexistent/kmsg", 0}, 0).ok);
}

TEST(KernelLog, TheRealLogOfThisMachineIsRead) {
  if (!std::filesystem::exists("/dev/kmsg")) GTEST_SKIP() << "no kernel log device";
  const auto now_us = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const auto r = read_kernel_events<WheaEvent>({}, now_us + 3'600'000'000LL);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.events.empty());  // nothing is logged an hour from now
}

}  // namespace
}  // namespace orvo::diskevents
