// Closing the window during a run: the operator is asked, the run is stopped and reported as
// interrupted, and only then is the scratch purged and the clean exit marked.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "engines/testing/worker_test_kinds.h"
#include "platform/files.h"
#include "testing/qt_test_app.h"
#include "testing/test_util.h"
#include "window/shell/main_window.h"
#include "window/testing/run_by_hand.h"
#include "window/testing/script_worker.h"
#include "window/testing/scripted_dialogs.h"

namespace orvo::window {
namespace {

namespace fs = std::filesystem;
using common::Json;

struct Rig {
  ManualScheduler clock{1000};
  testing::ScriptedDialogs dialogs;
  orvo::testing::TempDir dir;
  orvo::testing::ScopedEnv no_browser{"PATH", dir.path().string()};
  std::vector<FinishedRun> shown;
  int closes = 0;
  // The benchmark's writer: it runs until the stop and says when it has ended.
  std::atomic<bool> writer_alive{false};
  bool writer_alive_at_close = false;

  AppServices services() {
    AppServices s = testing::real_worker_services(clock, dialogs, dir.path(), shown);
    s.on_close = [this] {
      ++closes;
      writer_alive_at_close = writer_alive.load();
    };
    StorageHooks h = StorageHooks::system();
    h.list_devices = [] { return std::vector<Json>{}; };
    h.benchmark = [this](const std::string& volume, const std::string&,
                         const diskevents::StopCheck& stop, const diskevents::ProgressFn&,
                         std::int64_t, const std::optional<std::vector<Json>>&) {
      writer_alive = true;
      // Past the stop chain's 12 s wait for storage threads: it still writes after the stop.
      while (!stop()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      writer_alive = false;
      diskevents::BenchmarkResult r;
      r.root = volume;
      return r;
    };
    s.storage_hooks = h;
    return s;
  }
};

using testing::files_in;

TEST(CloseMidRun, TheRunIsReportedInterruptedBeforeThePurge) {
  orvo::testing::test_app();
  for (const std::string test : {"CPU", "ARMAZENAMENTO"}) {
    Rig rig;
    OrvoStressApp app(rig.services());
    app.show();
    rig.clock.advance(6000);
    testing::begin_by_hand(app, rig.clock, test);
    if (test == "CPU") {
      testing::start_script(app, {}, testing::ScriptEnd::ignore_stop);
    } else {
      app.start_storage_benchmark((rig.dir.path() / "volume").string());
      ASSERT_TRUE(testing::wait_real([&] { return rig.writer_alive.load(); }));
    }
    app.close();
    ASSERT_EQ(rig.dialogs.boxes.size(), 1u) << test;
    EXPECT_EQ(rig.dialogs.boxes[0].kind, "warn_yes_no");
    EXPECT_TRUE(app.run().running) << "nothing happens before the answer";
    rig.dialogs.answer(0, false);
    EXPECT_TRUE(app.run().running) << "\"Não\" keeps the run";
    EXPECT_TRUE(app.isVisible());

    app.close();
    ASSERT_EQ(rig.dialogs.boxes.size(), 2u);
    rig.dialogs.answer(1, true);
    ASSERT_TRUE(testing::advance_until(
        rig.clock, [&] { return rig.closes == 1; }, 100, 5, 90000))
        << test;
    EXPECT_FALSE(app.isVisible());
    EXPECT_FALSE(rig.writer_alive_at_close) << "no writer outlives the purge";
    EXPECT_TRUE(rig.shown.empty()) << "no result window for a closing window";
    const fs::path reports = rig.dir.path() / "program" / "reports";
    const auto json = files_in(reports, "teste_");
    ASSERT_EQ(json.size(), 1u) << test;
    const Json report = common::parse_json(*platform::read_file(json[0])).value();
    EXPECT_EQ(report["result"], "INTERRUPTED");
    EXPECT_EQ(files_in(reports, "relatorio_").size(), 1u) << "the HTML report is written";
    app.close();
    EXPECT_EQ(rig.closes, 1) << "closed once";
  }
}

}  // namespace
}  // namespace orvo::window

namespace orvo::window {
namespace {

// A nearly full reports folder (a small file system of its own, filled up to its last pages):
// the probe file fits, the report does not; it lands in the per-user folder and the log says
// where and why in Portuguese.
TEST(FullReportsFolder, TheReportLandsInThePerUserFolder) {
  orvo::testing::test_app();
  Rig rig;
  const fs::path reports = rig.dir.path() / "program" / "reports";
  fs::create_directories(reports);
  if (::mount("tmpfs", reports.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{reports};
  ASSERT_EQ(platform::write_file_atomic(reports / "filler", std::string(60 * 1024, 'x')), "");
  OrvoStressApp app(rig.services());
  rig.clock.advance(6000);
  testing::begin_by_hand(app, rig.clock, "CPU");
  for (int i = 0; i < 400; ++i) app.append_event("linha de teste número " + std::to_string(i));
  app.stop_test();
  ASSERT_TRUE(testing::advance_until(
      rig.clock, [&] { return !rig.shown.empty(); }, 50, 5, 30000));
  ASSERT_TRUE(rig.shown[0].report_path);
  EXPECT_EQ(rig.shown[0].report_path->parent_path(), rig.dir.path() / "user" / "reports");
  EXPECT_TRUE(fs::exists(*rig.shown[0].report_path));
  EXPECT_TRUE(testing::logged(app, "sem espaço livre no dispositivo"));
  EXPECT_FALSE(testing::logged(app, "No space left"));
  EXPECT_TRUE(testing::logged(
      app, "Relatório: salvo em " + (rig.dir.path() / "user" / "reports").string()));
  ASSERT_TRUE(testing::renders_done(app));
}

}  // namespace
}  // namespace orvo::window
