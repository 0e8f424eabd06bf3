// The VRAM hold on the CPU OpenCL device: the hold word, the clear hold's phases, its stop and
// its progress callback, and the record in both forms.
#include "engines/gpu_engine_hold.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engines/gpu_engine_test_util.h"
#include "engines/gpu_options.h"

namespace orvo::engines {
namespace {

using testing::kBackground;
using testing::program_with;
using Words = std::vector<std::uint32_t>;

// One recorded on_tick call.
struct Tick {
  std::string label;
  double held, hold;
};

// A pool of two small buffers of different sizes.
struct HoldFixture {
  // Declared before the pool, so it is destroyed after it and the buffers are released while the
  // session still exists.
  std::unique_ptr<testing::ClSession> s;
  VramPool pool;
  std::size_t items = 0;

  explicit HoldFixture(std::string_view source = GPU_PROGRAM) : s(testing::open_session(source)) {
    // Without a device the pool stays empty. Each test asserts `s` itself, because a fatal
    // assertion cannot be used in a constructor.
    if (!s) return;
    pool = testing::hand_pool(*s, {3000 * 4, 1000 * 4});
    items = worker_work_items(device_compute_units(s->device));
  }
  ClearHoldResult hold(const ClearHoldOptions& o) {
    return run_clear_vram_hold(s->program, s->q(), items, pool, s->err(), o);
  }
  Words words(int buffer) const { return testing::contents(*s, pool, buffer); }
};

TEST(GpuClearHold, ZeroOrNegativeHoldIsTheShortFormAndLeavesThePoolAlone) {
  HoldFixture f;
  ASSERT_TRUE(f.s);
  // NaN is included because it passes neither a "less than" nor a "greater than" test.
  for (double hold : {0.0, -3.0, std::nan("")}) {
    ClearHoldOptions o;
    o.hold_s = hold;
    const ClearHoldResult r = f.hold(o);
    // The whole text is compared, so the short form must also lack `pattern_count` and `stopped`.
    EXPECT_EQ(common::dump(to_json(r)),
              R"({"mode": "vram_clear_hold", "skipped": true, "hold_s": 0.0, "errors": 0, )"
              R"("phases": [], "duration_s": 0.0, "passed": true, )"
              R"("message": "Hold VRAM claro: desligado"})")
        << hold;
  }
  // The background words survive, which shows that no fill ran.
  EXPECT_EQ(f.words(0), Words(3000, kBackground));
}

TEST(GpuClearHold, TwoPatternsHeldAndVerifiedWhileTheTickThrows) {
  HoldFixture f;
  ASSERT_TRUE(f.s);
  std::vector<Tick> ticks;
  ClearHoldOptions o;
  // Under the 5 s tick interval, so each pattern reports only the start of its wait.
  o.hold_s = 1.0;
  o.pattern_count = 9;  // held to 2
  o.on_tick = [&](const std::string& label, double held, double hold) {
    ticks.push_back({label, held, hold});
    // Thrown from every tick; both phases must still run to the end.
    throw std::runtime_error("display gone");
  };
  const ClearHoldResult r = f.hold(o);
  EXPECT_FALSE(r.skipped);
  EXPECT_EQ(r.pattern_count, 2);
  EXPECT_EQ(r.errors, 0);
  EXPECT_TRUE(r.passed);
  EXPECT_FALSE(r.stopped);
  EXPECT_EQ(r.message, "Hold VRAM claro OK · 1s × 2 padrão(ões)");
  // Two waits of 1 s each, with the fills and verifies on top.
  EXPECT_GE(r.duration_s, 2.0);
  ASSERT_EQ(ticks.size(), 2u);
  EXPECT_EQ(ticks[0].label, "all-1s");
  EXPECT_EQ(ticks[1].label, "all-0s");
  EXPECT_EQ(ticks[1].held, 0.0);
  EXPECT_EQ(ticks[1].hold, 1.0);
  const auto j = to_json(r);
  EXPECT_EQ(common::dump(j["phases"]),
            R"([{"pattern": "all-1s", "hold_s": 1.0, "errors": 0, "stopped": false}, )"
            R"({"pattern": "all-0s", "hold_s": 1.0, "errors": 0, "stopped": false}])");
  std::vector<std::string> keys;
  // The order of the keys is part of the check, not just their presence.
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_THAT(keys, ::testing::ElementsAre("mode", "skipped", "hold_s", "pattern_count", "errors",
                                           "phases", "duration_s", "stopped", "passed", "message"));
  // The pool holds the last pattern written, all of it.
  EXPECT_EQ(f.words(0), Words(3000, 0u));
  // The smaller buffer is checked too, since each buffer is filled with its own word count.
  EXPECT_EQ(f.words(1), Words(1000, 0u));

  // Round trip: a record read back from JSON must write the same text again.
  const ClearHoldResult back = clear_hold_from_json(j);
  EXPECT_EQ(common::dump(to_json(back)), common::dump(j));
}

TEST(GpuClearHold, StopFromAnotherThreadDuringTheFirstWait) {
  HoldFixture f;
  ASSERT_TRUE(f.s);
  std::atomic<bool> stop{false};
  std::atomic<int> ticks{0};
  ClearHoldOptions o;
  o.hold_s = 2.0;
  o.pattern_count = 2;
  o.stop_event = [&] { return stop.load(); };
  o.on_tick = [&](const std::string&, double, double) {
    ++ticks;
    // Not derived from std::exception, so only a catch-all handler in the hold can swallow it.
    throw 42;
  };
  std::thread stopper([&] {
    // The stop comes at about 0.6 s. The wait looks again within 0.25 s, so it ends near 0.85 s,
    // well before the 2 s hold.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    stop = true;
  });
  const ClearHoldResult r = f.hold(o);
  // Joined before the first fatal assertion, because leaving the test with a joinable thread would
  // end the process.
  stopper.join();
  EXPECT_EQ(r.pattern_count, 2);
  ASSERT_EQ(r.phases.size(), 1u);
  EXPECT_EQ(r.phases[0].pattern, "all-1s");
  // Empty, not 0: the stop came before any verify.
  EXPECT_EQ(r.phases[0].errors, std::nullopt);
  EXPECT_TRUE(r.phases[0].stopped);
  EXPECT_TRUE(r.stopped);
  EXPECT_FALSE(r.passed);
  EXPECT_EQ(r.errors, 0);
  EXPECT_EQ(r.message, "Hold VRAM claro: cancelado");
  EXPECT_LT(r.duration_s, 1.5) << "the stop ends the wait within a quarter second";
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(common::dump(to_json(r)["phases"]),
            R"([{"pattern": "all-1s", "hold_s": 2.0, "errors": null, "stopped": true}])");
}

TEST(GpuClearHold, StopBeforeTheCallClampsButRunsNothing) {
  HoldFixture f;
  ASSERT_TRUE(f.s);
  ClearHoldOptions o;
  // Both settings are out of range and are clamped before the stop is looked at, so the result
  // shows 1800 and 1 although nothing ran.
  o.hold_s = 5000;
  o.pattern_count = 0;
  o.stop_event = [] { return true; };
  const ClearHoldResult r = f.hold(o);
  EXPECT_EQ(r.hold_s, 1800.0);
  EXPECT_EQ(r.pattern_count, 1);
  EXPECT_TRUE(r.phases.empty());
  EXPECT_FALSE(r.passed);
  EXPECT_EQ(r.message, "Hold VRAM claro: cancelado");
  EXPECT_EQ(f.words(1), Words(1000, kBackground));
}

// A device whose first word of every buffer drops its ones while idle.
TEST(GpuClearHold, ErrorsInAllOnesOnlyAreCountedAndBothPhasesListed) {
  // The changed kernel counts word 0 as bad when all-ones is expected. With two buffers that gives
  // 2 errors in the first phase and 0 in the second.
  HoldFixture f(program_with("GRID_LOOP(i, n) { bad += d[i] != val; }",
                             "GRID_LOOP(i, n) { bad += d[i] != val || (i == 0 && val == ~0u); }"));
  ASSERT_TRUE(f.s);
  std::vector<Tick> ticks;
  ClearHoldOptions o;
  // The message rounds to whole seconds, so 0.6 appears there as "1s".
  o.hold_s = 0.6;
  o.pattern_count = 2;
  o.on_tick = [&](const std::string& label, double held, double hold) {
    ticks.push_back({label, held, hold});
  };
  const ClearHoldResult r = f.hold(o);
  EXPECT_EQ(r.errors, 2);
  ASSERT_EQ(r.phases.size(), 2u);
  EXPECT_EQ(r.phases[0].errors, 2);
  EXPECT_EQ(r.phases[1].errors, 0);
  EXPECT_FALSE(r.passed);
  EXPECT_EQ(r.message, "Hold VRAM claro: 2 erro(s) após 1s");
  // Start of each wait, plus one more after the failing verify.
  ASSERT_EQ(ticks.size(), 3u);
  EXPECT_EQ(ticks[1].label, "all-1s");
  // The tick after a failed verify carries the full hold time, unlike the 0.0 of a starting tick.
  EXPECT_EQ(ticks[1].held, 0.6);
  EXPECT_EQ(ticks[2].label, "all-0s");
}

TEST(GpuHoldWord, VerifyRightAfterRestoreCountsNothingAndADamagedWordOnce) {
  HoldFixture f;
  ASSERT_TRUE(f.s);
  restore_hold_pool(f.s->program, f.s->q(), f.items, f.pool);
  EXPECT_EQ(f.words(0), Words(3000, HOLD_PATTERN));
  EXPECT_EQ(f.words(1), Words(1000, HOLD_PATTERN));
  EXPECT_EQ(verify_hold_pool(f.s->program, f.s->q(), f.s->err(), f.items, f.pool), 0);
  // Word 999 is the last of the smaller buffer, so a count that stops one word short would miss
  // it.
  testing::write_words(*f.s, static_cast<cl_mem>(f.pool.buffers[1].handle.get()), 999, {0});
  testing::write_words(*f.s, static_cast<cl_mem>(f.pool.buffers[0].handle.get()), 0, {0, 1});
  // One damaged word in the second buffer and two in the first.
  EXPECT_EQ(verify_hold_pool(f.s->program, f.s->q(), f.s->err(), f.items, f.pool), 3);
  // A released buffer has nothing left to check.
  f.pool.buffers[0].handle.reset();
  // Only the damaged word of the second buffer is left to count.
  EXPECT_EQ(verify_hold_pool(f.s->program, f.s->q(), f.s->err(), f.items, f.pool), 1);
}

}  // namespace
}  // namespace orvo::engines
