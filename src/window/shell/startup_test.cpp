/*
 * Tests the start-up jobs on a manual clock and the driver step on a real Qt loop with a real
 * thread. For the jobs, Armed records what fired and at which virtual time, so a case compares one
 * list that covers delay, order and count together. For the driver step, fake needed and install
 * functions replace the real driver, and scripted dialogs stand in for the restart box. The texts
 * are compared directly.
 */
#include "window/shell/startup.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <thread>

#include "platform/powershell.h"
#include "testing/qt_test_app.h"
#include "window/testing/scripted_dialogs.h"

namespace orvo::window {
namespace {

using Events = std::vector<std::pair<std::int64_t, std::string>>;

// The callbacks capture this, so an Armed must stay where it was built. Tests may replace single
// jobs before calling run.
struct Armed {
  // Starting at 0 makes the recorded times equal to the delays.
  ManualScheduler clock{0};
  Events events;
  StartupJobs jobs;
  bool unclean = false;

  Armed() {
    jobs.log_event = [this](const std::string& t) {
      events.emplace_back(clock.now_ms(), "log:" + t);
    };
    jobs.check_unclean = [this]() -> std::optional<runtime::UncleanShutdownInfo> {
      if (!unclean) return std::nullopt;
      runtime::UncleanShutdownInfo info;
      // The root serves as a marker: finding "/j" in the event shows that the info from the check
      // reached the dialog.
      info.root = "/j";
      return info;
    };
    jobs.show_unclean = [this](const runtime::UncleanShutdownInfo& info) {
      events.emplace_back(clock.now_ms(), "unclean:" + info.root);
    };
    jobs.usb_notice = [this] { events.emplace_back(clock.now_ms(), "usb"); };
    jobs.late_purge = [this] { events.emplace_back(clock.now_ms(), "purge"); };
  }
  // Arms the jobs, then moves a full minute on, far past the longest expected delay of 8000 ms, so
  // a job that fired twice would show as an extra event.
  Events run(const runtime::BootProfile& profile, const std::string& note) {
    arm_startup_jobs(clock, profile, note, jobs);
    clock.advance(60000);
    return events;
  }
};

TEST(StartupJobs, EachJobRunsOnceAtItsTime) {
  // The removable-media profile with its times cleared, so that both fallbacks, 2500 and 5000 ms,
  // come into play.
  runtime::BootProfile zero = runtime::usb_boot_profile();
  zero.usb_info_ms = 0;
  zero.purge_ms = 0;
  const struct {
    std::string name;
    runtime::BootProfile profile;
    std::string note;
    bool unclean;
    // Order counts too: at 400 ms the note must come before the unclean-exit dialog, because it is
    // posted first.
    Events want;
  } cases[] = {
      {"fixed disk", runtime::normal_boot_profile(), "", false, {{3000, "purge"}}},
      {"removable media", runtime::usb_boot_profile(), "", false, {{2500, "usb"}, {8000, "purge"}}},
      {"missing timings", zero, "", false, {{2500, "usb"}, {5000, "purge"}}},
      {"driver note and unclean exit",
       runtime::normal_boot_profile(),
       "Temp CPU: PawnIO instalado",
       true,
       {{400, "log:Temp CPU: PawnIO instalado"}, {400, "unclean:/j"}, {3000, "purge"}}},
  };
  for (const auto& c : cases) {
    // A new Armed for each case, since events pile up in it and its clock does not go back.
    Armed a;
    a.unclean = c.unclean;
    EXPECT_EQ(a.run(c.profile, c.note), c.want) << c.name;
  }
}

TEST(StartupJobs, AFailingGroupKeepsTheOthers) {
  Armed a;
  // This one throws while the jobs are being armed, so the whole unclean-exit group is lost.
  a.jobs.check_unclean = []() -> std::optional<runtime::UncleanShutdownInfo> {
    throw std::runtime_error("journal unreadable");
  };
  // This one throws later, when it fires at 2500 ms, and so tests the guard inside the posted job.
  a.jobs.usb_notice = [] { throw std::runtime_error("no screen"); };
  // The purge sits in the same group as the failing notice and still runs at 8000, because each of
  // the two has its own guard when it fires.
  const Events want{{400, "log:nota"}, {8000, "purge"}};
  EXPECT_EQ(a.run(runtime::usb_boot_profile(), "nota"), want);
}

TEST(StartupTexts, RestartRequestsAndRightsLines) {
  const struct {
    std::string note;
    bool restart;
  } notes[] = {{"PawnIO instalado — REINICIE o Windows", true},
               {"instalado; reinicie para ativar", true},
               {"Temp CPU: PawnIO ok", false},
               {"", false}};
  // The second note is in lower case and must still match; an empty note asks for nothing.
  for (const auto& n : notes) EXPECT_EQ(note_asks_restart(n.note), n.restart) << n.note;

  EXPECT_EQ(already_open_text(),
            "O Orvo Vantrex já está aberto.\n\nFeche a outra janela antes de iniciar de novo "
            "(dois processos travam o SensorHelper / Ring0).");
  const auto usb = rights_event_lines(true, true);
  ASSERT_EQ(usb.size(), 2u);
  // The mode line comes after the rights line, so it is at index 1 whatever the platform.
  EXPECT_EQ(usb[1], "Modo pendrive: carga adiada para abertura mais rápida.");
  if (!platform::kIsWindows) {
    const auto user = rights_event_lines(false, false);
    ASSERT_EQ(user.size(), 1u);
    // Only the key words are looked for, so the sentence around them can change without breaking
    // the test.
    for (const char* reading : {"SMART", "módulos de memória", "RAPL", "log do kernel"}) {
      EXPECT_NE(user[0].find(reading), std::string::npos) << reading;
    }
  }
}

TEST(DriverStep, NothingHappensWhenTheDriverIsThereOrNoInstallerIsFound) {
  orvo::testing::test_app();
  testing::ScriptedDialogs dialogs;
  bool installed = false;
  const DriverStep step{[] { return false; },
                        [&] {
                          installed = true;
                          return std::string("x");
                        }};
  EXPECT_EQ(run_driver_step(step, dialogs), "");
  EXPECT_FALSE(installed);
  EXPECT_TRUE(dialogs.boxes.empty());
  // The list of top-level widgets includes hidden ones, so an empty list also rules out a splash
  // that was built but not shown.
  EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty()) << "no splash";
}

// The installer may take minutes: the splash's loop keeps running (a timer on the UI thread keeps
// firing) until the installer's thread is done.
TEST(DriverStep, TheSplashKeepsPaintingWhileTheInstallerRuns) {
  orvo::testing::test_app();
  testing::ScriptedDialogs dialogs;
  // Nobody is there to close the restart box, and without an automatic answer run_driver_step
  // would wait in its loop for good.
  dialogs.auto_answer = true;
  // Atomic because the timer raises it on the UI thread while the installer's thread reads it.
  std::atomic<int> ticks{0};
  std::thread::id installer_thread;
  bool splash_seen = false;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    ++ticks;
    // The splash is known by its title and sought at each tick, since it exists only while
    // run_driver_step is running.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      splash_seen = splash_seen || (w->isVisible() && w->windowTitle() == "Orvo Vantrex");
    }
  });
  ticker.start(10);
  const DriverStep step{[] { return true; },
                        [&] {
                          installer_thread = std::this_thread::get_id();
                          const int before = ticks;
                          // The installer ends only after five more ticks of the 10 ms timer,
                          // which need a running UI loop; a blocked loop would hang the test here,
                          // not let it pass.
                          while (ticks < before + 5)
                            std::this_thread::sleep_for(std::chrono::milliseconds(5));
                          return std::string("PawnIO instalado. REINICIE o Windows.");
                        }};
  EXPECT_EQ(run_driver_step(step, dialogs), "PawnIO instalado. REINICIE o Windows.");
  // Read only after the step has returned, when the installer's thread has already written it.
  EXPECT_NE(installer_thread, std::this_thread::get_id());
  EXPECT_TRUE(splash_seen);
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].kind, "warning");
  EXPECT_EQ(dialogs.boxes[0].title, "Orvo Vantrex");
  EXPECT_EQ(dialogs.boxes[0].text,
            "Driver térmico instalado.\n\nReinicie o Windows e abra o Orvo Vantrex de novo para "
            "a temperatura da CPU aparecer.");
  QApplication::processEvents();
  // close() leaves the deletion of the splash to a posted event that processEvents may not deliver
  // at this loop level, so it is sent by hand.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->isVisible()) << "splash gone";
}

TEST(DriverStep, AFailingInstallerBecomesTheNote) {
  orvo::testing::test_app();
  testing::ScriptedDialogs dialogs;
  // Throws on the installer's thread, so the message must cross to the UI thread as text and not
  // as an exception.
  const DriverStep step{[] { return true; },
                        []() -> std::string { throw std::runtime_error("acesso negado"); }};
  EXPECT_EQ(run_driver_step(step, dialogs),
            "Temp CPU: nao foi possivel preparar PawnIO — acesso negado");
  // The failure text has no "REINICIE", so no box is opened and no automatic answer is needed.
  EXPECT_TRUE(dialogs.boxes.empty()) << "only a restart request shows a box";
}

}  // namespace
}  // namespace orvo::window
