/*
 * Drives the window's battery and charger readings with a clock moved by hand and fake readers
 * that count their calls. The reads still run on real threads, so a test first advances the clock
 * and then pumps Qt events until the expected result has come back, or calls settle() to show that
 * nothing came. PowerRig supplies the services and shares the counters with the reader threads.
 * Each test declares the rig before the window, because the window holds pointers into it.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <mutex>
#include <stdexcept>

#include "testing/qt_test_app.h"
#include "window/shell/main_window.h"
#include "window/testing/scripted_dialogs.h"

namespace orvo::window {
namespace {

using orvo::testing::spin_until;

// Lets the hand-backs of reads already started arrive.
void settle() {
  // Real time, not the rig's clock: 100 ms of event handling in which a read started too early
  // would show itself, while no scheduled step comes due.
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 100) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

struct HealthPanel : BaseTestPanel {
  explicit HealthPanel(QWidget* parent) : BaseTestPanel(parent, "BATERIA") {}
  void apply_health(const inventory::BatteryHealth& h) override {
    got.push_back(h);
    on_ui_thread = QThread::currentThread() == QCoreApplication::instance()->thread();
  }
  std::vector<inventory::BatteryHealth> got;
  bool on_ui_thread = false;
};

// What the reader threads touch; shared with them, since a read may outlive its test.
struct Readers {
  // Written on reader threads and read by the tests, hence atomics; the vector needs the mutex
  // instead.
  std::atomic<int> health_reads{0}, live_reads{0}, charger_reads{0};
  std::atomic<bool> health_fails{false}, charger_fails{false};
  std::mutex m;
  std::vector<std::thread::id> reader_threads;
};

struct PowerRig {
  ManualScheduler clock;
  testing::ScriptedDialogs dialogs;
  std::shared_ptr<Readers> readers = std::make_shared<Readers>();
  Readers& r = *readers;
  HealthPanel* panel = nullptr;

  AppServices services(bool battery, bool usb = false) {
    AppServices s;
    s.scheduler = &clock;
    s.dialogs = &dialogs;
    s.profile = usb ? runtime::usb_boot_profile() : runtime::normal_boot_profile();
    s.has_battery = battery;
    s.logical_processors = 2;
    // The lambda holds its own shared_ptr, not the rig, so a late read still has valid counters.
    s.read_health = [r = readers] {
      ++r->health_reads;
      {
        std::lock_guard lock(r->m);
        r->reader_threads.push_back(std::this_thread::get_id());
      }
      // Thrown after counting, so a failed read is counted too.
      if (r->health_fails) throw std::runtime_error("WMI");
      inventory::BatteryHealth h;
      h.health_percent = 87.5;
      return h;
    };
    s.read_live = [r = readers] {
      inventory::BatteryLive l;
      // The value is the read's ordinal: 1.0, then 2.0, which tells a test which read has arrived.
      l.percent = ++r->live_reads;
      l.plugged = false;
      return l;
    };
    s.read_adapter_status = [r = readers] {
      ++r->charger_reads;
      if (r->charger_fails) throw std::runtime_error("cim");
      inventory::AdapterStatus a;
      a.connected = true;
      return a;
    };
    s.panels.add("BATERIA", [this](const PanelContext& ctx) {
      panel = new HealthPanel(ctx.host);
      return panel;
    });
    return s;
  }
};

TEST(PowerMonitors, LiveEveryTwoAndAHalfSecondsChargerEveryTen) {
  orvo::testing::test_app();
  PowerRig rig;
  OrvoStressApp app(rig.services(true));
  ASSERT_TRUE(spin_until([&] { return app.battery_live() && app.adapter_status(); }));
  EXPECT_EQ(app.battery_live()->percent, 1.0);
  EXPECT_EQ(rig.r.charger_reads, 1);
  rig.clock.advance(2499);
  settle();
  EXPECT_EQ(rig.r.live_reads, 1);
  rig.clock.advance(1);
  // Waits for the value, not the counter: the same hand-back that stores 2.0 also posts the next
  // read, so the clock may move on only after it.
  ASSERT_TRUE(spin_until([&] { return app.battery_live()->percent == 2.0; }));
  rig.clock.advance(2500);
  ASSERT_TRUE(spin_until([&] { return rig.r.live_reads == 3; }));
  rig.clock.advance(4999);  // 9,999 ms after the first charger read
  settle();
  EXPECT_EQ(rig.r.charger_reads, 1);
  // Set before the last millisecond, since that step starts the second charger read on another
  // thread.
  rig.r.charger_fails = true;
  rig.clock.advance(1);
  ASSERT_TRUE(spin_until([&] { return !app.adapter_status(); }));  // a failed read: absent
  rig.r.charger_fails = false;
  // A read 10 s after the failed one shows that a failure does not end the chain.
  rig.clock.advance(10000);
  ASSERT_TRUE(spin_until([&] { return app.adapter_status().has_value(); }));
}

TEST(PowerMonitors, FromRemovableMediaTheBatteryReaderWaitsTwoSeconds) {
  orvo::testing::test_app();
  PowerRig rig;
  OrvoStressApp app(rig.services(true, true));
  settle();
  EXPECT_EQ(rig.r.live_reads, 0);
  rig.clock.advance(1999);
  settle();
  EXPECT_EQ(rig.r.live_reads, 0);
  rig.clock.advance(1);
  ASSERT_TRUE(spin_until([&] { return app.battery_live().has_value(); }));
}

TEST(PowerMonitors, NoBatteryReadsOnlyTheCharger) {
  orvo::testing::test_app();
  PowerRig rig;
  OrvoStressApp app(rig.services(false));
  // A charger reading that arrives shows that the monitors run, so the zero counts below mean
  // something.
  ASSERT_TRUE(spin_until([&] { return app.adapter_status().has_value(); }));
  rig.clock.advance(5000);
  settle();
  EXPECT_EQ(rig.r.health_reads, 0);
  EXPECT_EQ(rig.r.live_reads, 0);
  EXPECT_FALSE(app.battery_health());
  EXPECT_FALSE(app.battery_live());
}

TEST(PowerMonitors, TheHealthReachesTheBatteryTabOnlyOnTheUiThread) {
  orvo::testing::test_app();
  PowerRig rig;
  OrvoStressApp app(rig.services(true));
  app.ensure_panel("BATERIA");
  ASSERT_TRUE(spin_until([&] { return rig.panel && !rig.panel->got.empty(); }));
  EXPECT_EQ(rig.panel->got[0].health_percent, 87.5);
  EXPECT_TRUE(rig.panel->on_ui_thread);
  std::lock_guard lock(rig.r.m);
  ASSERT_EQ(rig.r.reader_threads.size(), 1u);
  EXPECT_NE(rig.r.reader_threads[0], std::this_thread::get_id());  // read off the UI thread
}

TEST(PowerMonitors, AFailedHealthReadRetriesTheTabEverySecond) {
  orvo::testing::test_app();
  PowerRig rig;
  // Must precede the window: its first health read starts without the clock moving.
  rig.r.health_fails = true;
  OrvoStressApp app(rig.services(true));
  app.ensure_panel("BATERIA");
  ASSERT_TRUE(spin_until([&] { return rig.r.health_reads == 1; }));
  settle();
  rig.clock.advance(kBatteryHealthFirstMs);
  settle();
  // The retry keeps itself due a second ahead, a single chain although two callers missed.
  EXPECT_EQ(rig.clock.next_due(), 2000);
  // Three more retries look for the record and re-arm, yet none starts a new read.
  rig.clock.advance(kBatteryHealthRetryMs * 3);
  EXPECT_FALSE(app.battery_health());
  EXPECT_TRUE(rig.panel->got.empty());
  EXPECT_EQ(rig.r.health_reads, 1);  // the health is read once
}

}  // namespace
}  // namespace orvo::window
