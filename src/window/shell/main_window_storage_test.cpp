/*
 * Drives the storage test through a whole OrvoStressApp and checks what reaches the run's evidence
 * and the storage tab. A run starts with start_test, the benchmark works on its own thread, and
 * its messages reach the tab when the test polls the queue. One test measures a temporary folder
 * with the system hooks; the other scripts the benchmark so that two runs overlap. ensure_panel
 * comes before the tab is filled in, because the rig's pointer is null until the panel is built.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <filesystem>
#include <future>

#include "testing/qt_test_app.h"
#include "testing/test_util.h"
#include "window/shell/main_window.h"
#include "window/testing/scripted_dialogs.h"

namespace orvo::window {
namespace {

using common::Json;

using orvo::testing::spin_until;

// The storage tab as far as the run reads it: the volume, the profile and the drives chosen
// there, and what the dispatcher hands back.
struct StorageTab : BaseTestPanel {
  explicit StorageTab(QWidget* parent) : BaseTestPanel(parent, "ARMAZENAMENTO") {}
  std::string volume, profile = "quick";
  std::vector<Json> results;
  int progress = 0;
  std::optional<std::string> selected_volume() const override { return volume; }
  std::optional<std::string> selected_profile() const override { return profile; }
  // An engaged but empty list, so the plan carries "no drives" and not the nullopt it is left with
  // when reading the panel throws.
  std::optional<std::vector<Json>> devices_data() const override { return std::vector<Json>{}; }
  void set_progress(double, const std::string&) override { ++progress; }
  void set_benchmark_result(const Json& result) override { results.push_back(result); }
};

// Declared before the app in each test, since services() hands out pointers to its clock and
// dialogs and a factory that captures this.
struct StorageRig {
  ManualScheduler clock;
  testing::ScriptedDialogs dialogs;
  StorageTab* tab = nullptr;
  std::optional<StorageHooks> hooks;

  AppServices services() {
    AppServices s;
    s.scheduler = &clock;
    s.dialogs = &dialogs;
    s.profile = runtime::normal_boot_profile();
    s.admin = true;
    s.logical_processors = 4;
    // Copied here, so hooks must be set before services() is called; left empty, the app falls
    // back to StorageHooks::system().
    s.storage_hooks = hooks;
    s.panels.add("ARMAZENAMENTO", [this](const PanelContext& c) {
      tab = new StorageTab(c.host);
      return tab;
    });
    return s;
  }
};

// Drains the run's queue as the 200 ms poll does, until done.
bool drain_until(OrvoStressApp& app, const std::function<bool()>& done) {
  // Polls before asking done, so a message handled in this pass already counts in it.
  return spin_until([&] {
    app.poll_worker_messages();
    return done();
  });
}

TEST(StorageRun, ARealBenchmarkOnATemporaryFolderReachesTheRunsEvidence) {
  orvo::testing::test_app();
  orvo::testing::TempDir volume;
  StorageRig rig;
  OrvoStressApp app(rig.services());
  app.ensure_panel("ARMAZENAMENTO");
  rig.tab->volume = volume.path().string();
  app.settings().storage_size_var.set(64);
  app.start_test(SingleTest::storage);
  ASSERT_TRUE(rig.dialogs.boxes.empty());
  ASSERT_TRUE(drain_until(app, [&] { return !rig.tab->results.empty(); }));
  // The result can arrive before the thread has finished, so the folder is searched only after the
  // wait.
  ASSERT_TRUE(app.storage_threads().wait(std::chrono::seconds(30)));

  const auto& bench = app.evidence()->evidence().storage_benchmark;
  ASSERT_TRUE(bench.has_value());
  EXPECT_EQ(bench->root, volume.path().string());
  EXPECT_EQ(bench->profile, "quick");
  EXPECT_GE(bench->bytes_tested, 64ll << 20);  // the sequential file, then the random I/O
  EXPECT_GT(bench->sequential_write_mb_s, 0.0);
  EXPECT_GT(bench->sequential_read_mb_s, 0.0);
  EXPECT_GT(bench->random_read_iops, 0.0);
  EXPECT_GT(rig.tab->progress, 0);
  EXPECT_EQ(rig.tab->results.front()["sequential_write_mb_s"], bench->sequential_write_mb_s);
  // The benchmark leaves nothing on the volume it measured.
  std::vector<std::filesystem::path> left;
  for (const auto& e : std::filesystem::recursive_directory_iterator(volume.path())) {
    if (e.is_regular_file()) left.push_back(e.path());
  }
  // The streamed front() is evaluated only when the expectation fails, so it is not called on an
  // empty list.
  EXPECT_TRUE(left.empty()) << left.front();
}

TEST(StorageRun, ALateBenchmarkOfAFinishedRunPostsNothingIntoTheNextRun) {
  orvo::testing::test_app();
  std::promise<void> release;
  // Shared, because the hook that captures it is copied into the rig and the services, and a plain
  // future cannot be copied.
  std::shared_future<void> released = release.get_future().share();
  auto calls = std::make_shared<std::atomic<int>>(0);
  StorageRig rig;
  StorageHooks h;
  h.benchmark = [released, calls](const std::string& volume, const std::string& profile,
                                  const diskevents::StopCheck&, const diskevents::ProgressFn&,
                                  std::int64_t, const std::optional<std::vector<Json>>&) {
    // Counts before it blocks: the first call reads 0 and waits, the second reads 1 and returns at
    // once. The test can therefore see calls == 1 while the first benchmark is still held.
    if ((*calls)++ == 0) released.wait();  // the first run's benchmark outlives its run
    diskevents::BenchmarkResult r;
    r.root = volume;
    r.profile = profile;
    r.verify_ok = true;
    return r;
  };
  rig.hooks = h;
  OrvoStressApp app(rig.services());
  app.ensure_panel("ARMAZENAMENTO");

  rig.tab->volume = "A:\\";
  app.start_test(SingleTest::storage);
  ASSERT_TRUE(spin_until([&] { return calls->load() == 1; }));
  // The first run ends while its benchmark still runs (what the finish leaves behind).
  app.force_cleanup();
  app.run().running = false;

  rig.tab->volume = "B:\\";
  rig.tab->profile = "complete";
  app.start_test(SingleTest::storage);
  // The first benchmark is still held, so this single result can only be the second run's.
  ASSERT_TRUE(drain_until(app, [&] { return rig.tab->results.size() == 1; }));
  release.set_value();
  ASSERT_TRUE(app.storage_threads().wait(std::chrono::seconds(10)));
  // The first benchmark has returned by now; these polls give anything it posted a chance to
  // arrive before the count is checked again.
  for (int i = 0; i < 5; ++i) app.poll_worker_messages();

  ASSERT_EQ(rig.tab->results.size(), 1u);
  EXPECT_EQ(rig.tab->results.front()["root"], "B:\\");
  ASSERT_TRUE(app.evidence()->evidence().storage_benchmark.has_value());
  EXPECT_EQ(app.evidence()->evidence().storage_benchmark->root, "B:\\");
  EXPECT_EQ(app.evidence()->evidence().storage_benchmark->profile, "complete");
}

}  // namespace
}  // namespace orvo::window
