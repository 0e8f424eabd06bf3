/*
 * Checks the throttle, the thread bodies and the thread owner with fake storage operations. The
 * benchmark body is called directly on the test's thread, so its messages are complete in the
 * queue when it returns. The threaded tests steer timing with a promise or a listing counter, then
 * use wait() before draining, because messages may still be on their way until the threads have
 * ended.
 */
#include "window/run/storage_threads.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "diskevents/records/storage_device.h"

namespace orvo::window {
namespace {

using common::Json;
using engines::StatusKind;
using engines::StatusMessage;

StorageRunLink link_of(
    std::shared_ptr<engines::StatusQueue> queue,
    std::shared_ptr<platform::StopSignal> stop = platform::StopSignal::create()) {
  StorageRunLink l;
  l.queue = std::move(queue);
  l.stop = std::move(stop);
  return l;
}

// Filters a drained batch, keeping its order, so front() is the earliest message of that kind.
std::vector<StatusMessage> of_kind(const std::vector<StatusMessage>& all, StatusKind kind) {
  std::vector<StatusMessage> out;
  for (const auto& m : all) {
    if (m.kind == kind) out.push_back(m);
  }
  return out;
}

TEST(StorageProgressThrottle, FractionsPercentsAndTheHalfSecondRule) {
  struct Step {
    std::string phase;
    double value;
    double at_s;
    std::optional<std::string> sent;
  };
  // One throttle takes the steps in turn, so each outcome rests on the last message sent: 10.94 is
  // 0.44 s after 10.5 and is dropped, 10.96 is 0.46 s after it and passes.
  const std::vector<Step> steps = {
      {"sequential_write", 0.5, 10.0, "sequential_write|50.0"},
      {"sequential_write", 0.6, 10.2, std::nullopt},               // same phase within 0.45 s
      {"sequential_write", 0.995, 10.3, "sequential_write|99.5"},  // the last steps pass
      {"sequential_write", 1.0, 10.4, "sequential_write|100.0"},
      {"sequential_read", 0.01, 10.5, "sequential_read|1.0"},  // a new phase always passes
      {"sequential_read", 0.2, 10.94, std::nullopt},
      {"sequential_read", 0.3, 10.96, "sequential_read|30.0"},
      {"", 37, 11.0, "|37.0"},  // a bare value past 1 is already a percent
  };
  StorageProgressThrottle t;
  for (const auto& s : steps) {
    EXPECT_EQ(t.accept(s.phase, s.value, s.at_s), s.sent) << s.phase << " " << s.value;
  }
}

// Fake operations that record what the benchmark was asked for. The hooks hold a pointer to the
// rig, so it must outlive them; it needs no lock because the body runs on the calling thread.
struct BenchRig {
  std::vector<std::int64_t> sizes;
  std::vector<std::string> profiles;
  std::vector<std::optional<std::vector<Json>>> devices;
  std::int64_t cap = 1 << 30;
  bool fail = false;

  StorageHooks hooks() {
    StorageHooks h;
    h.capped_size_mb = [this](std::int64_t size, const std::string&) {
      return std::min(size, cap);
    };
    h.benchmark = [this](const std::string& volume, const std::string& profile,
                         const diskevents::StopCheck&, const diskevents::ProgressFn& progress,
                         std::int64_t size, const std::optional<std::vector<Json>>& drives) {
      sizes.push_back(size);
      profiles.push_back(profile);
      devices.push_back(drives);
      // Thrown after the arguments are recorded, so the failure case can still check size and
      // profile.
      if (fail) throw std::runtime_error("insufficient free space: 1 MB livres");
      progress("sequential_write", 0.25);
      progress("sequential_write", 0.26);  // throttled
      diskevents::BenchmarkResult r;
      r.root = volume;
      r.profile = profile;
      r.sequential_write_mb_s = 812.5;
      return r;
    };
    // A frozen clock makes the gap between the two progress calls 0 s: 25.0 passes as a new phase,
    // 26.0 is held back.
    h.clock = [] { return 5.0; };
    return h;
  }
};

TEST(StorageBenchmarkBody, SizeFloorCapNoticeResultAndFailure) {
  struct Case {
    std::int64_t setting, cap;
    bool fail;
    std::int64_t benchmarked;
    std::optional<std::string> metric;
  };
  // Setting 8 is raised to max(64, 8) = 64, well under the cap; 2048 is cut to 256; the last case
  // keeps its size and then throws.
  const std::vector<Case> cases = {
      {8, 1 << 30, false, 64, std::nullopt},  // the 64 MB floor is no cap
      {2048, 256, false, 256, "tamanho limitado a 256 MB (app em mídia lenta/USB)"},
      {2048, 1 << 30, true, 2048, std::nullopt},
  };
  for (const auto& c : cases) {
    BenchRig rig;
    rig.cap = c.cap;
    rig.fail = c.fail;
    auto queue = std::make_shared<engines::StatusQueue>();
    BenchmarkPlan plan{"E:\\", "hunt", c.setting, std::vector<Json>{Json{{"model", "Disco Á"}}}};
    storage_benchmark_body(link_of(queue), plan, rig.hooks());
    const auto all = queue->drain();
    for (const auto& m : all) EXPECT_EQ(m.source, "DISCO");
    ASSERT_EQ(rig.sizes, std::vector<std::int64_t>{c.benchmarked});
    EXPECT_EQ(rig.profiles.front(), "hunt");
    EXPECT_EQ(rig.devices.front(), plan.devices);
    const auto metrics = of_kind(all, StatusKind::metric);
    ASSERT_EQ(metrics.size(), c.metric ? 1u : 0u);
    if (c.metric) {
      EXPECT_EQ(metrics.front().message, *c.metric);
    }
    const auto results = of_kind(all, StatusKind::storage_result);
    const auto errors = of_kind(all, StatusKind::error);
    if (c.fail) {
      EXPECT_TRUE(results.empty());
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors.front().message, "insufficient free space: 1 MB livres");
      continue;
    }
    EXPECT_TRUE(errors.empty());
    ASSERT_EQ(of_kind(all, StatusKind::storage_progress).size(), 1u);
    EXPECT_EQ(of_kind(all, StatusKind::storage_progress).front().message, "sequential_write|25.0");
    ASSERT_EQ(results.size(), 1u);
    // Reads the message back through the parser, so the check does not depend on the layout of the
    // JSON text.
    const auto back =
        diskevents::benchmark_result_from_json(common::parse_json(results.front().message).value());
    EXPECT_EQ(back.root, "E:\\");
    EXPECT_DOUBLE_EQ(back.sequential_write_mb_s, 812.5);
  }
}

TEST(StorageBenchmarkBody, JsonMessagesEscapeEveryNonAsciiCharacter) {
  BenchRig rig;
  auto queue = std::make_shared<engines::StatusQueue>();
  storage_benchmark_body(link_of(queue), {"Ç:\\", "quick", 64, std::nullopt}, rig.hooks());
  const auto results = of_kind(queue->drain(), StatusKind::storage_result);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_NE(results.front().message.find("\\u00c7"), std::string::npos);
  // Unsigned, because a plain char may be negative for bytes from 0x80 up and would pass the
  // comparison.
  for (unsigned char ch : results.front().message) EXPECT_LT(ch, 0x80);
}

TEST(StorageThreads, ALateBenchmarkPostsIntoItsOwnRunOnly) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  StorageHooks h;
  // The capture is a shared_future because std::function needs a copyable callable. The cap hook
  // stays empty, so the body keeps the wanted 64 MB.
  h.benchmark = [released](const std::string& volume, const std::string&,
                           const diskevents::StopCheck&, const diskevents::ProgressFn&,
                           std::int64_t, const std::optional<std::vector<Json>>&) {
    released.wait();
    diskevents::BenchmarkResult r;
    r.root = volume;
    return r;
  };
  StorageThreads threads(h);
  auto first = std::make_shared<engines::StatusQueue>();
  auto second = std::make_shared<engines::StatusQueue>();
  const auto run1 = threads.begin_run(first, platform::StopSignal::create());
  threads.start_benchmark(run1, {"A:\\", "quick", 64, std::nullopt});
  // The benchmark is held on the promise, so running out of time here proves it is still alive
  // when the next run begins.
  EXPECT_FALSE(threads.wait(std::chrono::milliseconds(50)));
  const auto run2 = threads.begin_run(second, platform::StopSignal::create());
  EXPECT_FALSE(run1.running->load());
  EXPECT_TRUE(run2.running->load());
  release.set_value();
  ASSERT_TRUE(threads.wait(std::chrono::seconds(10)));
  // The first run's queue got its result although that run had already been replaced; the second
  // got nothing.
  EXPECT_EQ(of_kind(first->drain(), StatusKind::storage_result).size(), 1u);
  EXPECT_TRUE(second->drain().empty());
}

TEST(StorageThreads, SmartWatchListsUntilItsRunEndsOrItsStopIsSet) {
  std::atomic<int> listings{0};
  StorageHooks h;
  h.list_devices = [&listings]() -> std::vector<Json> {
    // The second listing throws, as the counter then reads 1; the first and third succeed.
    if (listings++ == 1) throw std::runtime_error("smartctl não respondeu");
    diskevents::StorageDevice d;
    d.model = "NVMe Ü";
    return {diskevents::to_json(d)};
  };
  h.watch_pause_s = 0.001;  // a 60 ms pause between listings
  StorageThreads threads(h);

  // Ended by the run's end, whatever the stop event says (the Completo form).
  auto queue = std::make_shared<engines::StatusQueue>();
  auto stop = platform::StopSignal::create();
  const auto run = threads.begin_run(queue, stop);
  // Set before the watch starts: were the flag not heeded, nothing would be listed and the loop
  // below would not end.
  stop->set();
  threads.start_smart_watch(run, /*ignore_stop_event=*/true);
  while (listings < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(threads.wait(std::chrono::milliseconds(0)));
  threads.end_run();
  ASSERT_TRUE(threads.wait(std::chrono::seconds(2)));
  const auto all = queue->drain();
  const auto smart = of_kind(all, StatusKind::storage_smart);
  // At least two, from the first and third listings; the third may still be posting when the loop
  // ends, but wait() has let it finish.
  ASSERT_GE(smart.size(), 2u);
  EXPECT_EQ(
      diskevents::storage_device_from_json(common::parse_json(smart.front().message).value()[0])
          .model,
      "NVMe Ü");
  ASSERT_EQ(of_kind(all, StatusKind::metric).size(), 1u);
  EXPECT_EQ(of_kind(all, StatusKind::metric).front().message, "SMART: smartctl não respondeu");

  // Without the flag a set stop event ends it before any listing.
  auto quiet = std::make_shared<engines::StatusQueue>();
  // The new link's running flag is true, so the set stop event alone is what ends this watch.
  const auto stopped = threads.begin_run(quiet, stop);
  threads.start_smart_watch(stopped);
  ASSERT_TRUE(threads.wait(std::chrono::seconds(2)));
  EXPECT_TRUE(quiet->drain().empty());
}

}  // namespace
}  // namespace orvo::window
