#include "window/run/worker_watch.h"

#include <gtest/gtest.h>

namespace orvo::window {
namespace {

// One worker's messages on a fake clock, and when it first counts as hung.
TEST(WorkerWatch, AWorkerHangsAfterSeveralOfItsOwnGapsNeverBeforeTheFloor) {
  const struct {
    const char* name;
    std::vector<std::int64_t> heard;  // message times after its start at 0
    std::int64_t allowance;
    std::int64_t limit;  // the silence after the last message that names it
  } cases[] = {
      {"a 1 s rhythm stays at the floor", {1000, 2000, 3000}, 0, kHungFloorMs},
      {"a 10 s rhythm gets six of its gaps", {10000, 20000}, 0, 6 * 10000},
      {"a slow start counts as a gap", {20000, 21000}, 0, 6 * 20000},
      {"the bit-fade hold is added", {1000, 2000}, 120000, kHungFloorMs + 120000},
  };
  for (const auto& c : cases) {
    WorkerWatch w;
    w.begin("RAM 1", 0, c.allowance);
    for (auto t : c.heard) w.heard("RAM 1", t, false);
    const std::int64_t last = c.heard.empty() ? 0 : c.heard.back();
    EXPECT_EQ(w.limit_ms("RAM 1"), c.limit) << c.name;
    EXPECT_TRUE(w.newly_hung(last + c.limit).empty()) << c.name;
    const auto hung = w.newly_hung(last + c.limit + 1);
    ASSERT_EQ(hung.size(), 1u) << c.name;
    EXPECT_TRUE(hung[0].starts_with("RAM 1: sem resposta há ")) << hung[0];
    EXPECT_TRUE(w.newly_hung(last + 10 * c.limit).empty()) << "named once: " << c.name;
  }
}

// Its start (loading, allocating) is its own business until it has shown its rhythm.
TEST(WorkerWatch, NoHangBeforeTwoMessages) {
  WorkerWatch w;
  w.begin("CPU 1", 0);
  EXPECT_TRUE(w.newly_hung(100 * kHungFloorMs).empty());
  w.heard("CPU 1", 1000, false);
  EXPECT_TRUE(w.newly_hung(100 * kHungFloorMs).empty());
  w.heard("CPU 1", 2000, false);
  EXPECT_EQ(w.newly_hung(100 * kHungFloorMs).size(), 1u);
}

TEST(WorkerWatch, OnlyAnEndWithoutItsEndMessageIsADeath) {
  WorkerWatch w;
  w.begin("CPU 1", 0);
  w.begin("CPU 2", 0);
  w.heard("CPU 1", 500, true);
  w.heard("GPU", 500, false);  // not watched: ignored
  EXPECT_FALSE(w.ended("CPU 1", {false, 0}));
  EXPECT_FALSE(w.watches("GPU"));
  EXPECT_EQ(w.ended("CPU 2", {true, 9}), "CPU 2: processo encerrado sem finalizar (código -9)");
  EXPECT_FALSE(w.ended("CPU 2", {true, 9})) << "named once";
  EXPECT_EQ(worker_died_text("RAM 3", {false, 1}),
            "RAM 3: processo encerrado sem finalizar (código 1)");
  w.heard("CPU 2", 600, false);
  w.heard("CPU 2", 700, false);
  EXPECT_TRUE(w.newly_hung(10 * kHungFloorMs).empty()) << "neither the clean nor the dead hangs";
}

}  // namespace
}  // namespace orvo::window
