/*
 * Checks the Hard Stress load at two levels. The first three tests feed tables of settings to the
 * rules and compare the option id, the texts and the rectangle they return. The others build a
 * whole main window on a manual scheduler and scripted dialogs, press rows and scene boxes of the
 * real drop-down, and read back the settings, the button and the menu's marks. Picks there pass
 * through the window's GPU profile switch, so the outcome depends on the profile as well as on the
 * option. Two of these tests wait in real time for updates the panel makes later.
 */
#include "testpanels/hard_stress_menu.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include "runtime/usb_runtime.h"
#include "testing/qt_test_app.h"
#include "testpanels/gpu_panel.h"
#include "testpanels/panel_factory.h"
#include "testpanels/testpanels_test_util.h"
#include "window/run/scheduler.h"
#include "window/shell/main_window.h"
#include "window/testing/scripted_dialogs.h"

namespace orvo::testpanels {
namespace {

// The settings hold seconds, not an option id, so each length falls to an option by range: under
// 180 s is the 2-minute one, from 750 s the 15-minute one, and 10 minutes lies between. Zero and
// NaN count as 10 minutes rather than as a very short run.
TEST(HardStress, CurrentOptionAtTheThresholds) {
  struct Case {
    bool on, window;
    double seconds;
    std::string id;
  };
  const std::vector<Case> cases = {
      {false, true, 120, "off"},
      {true, true, 179, "aberto_2"},
      {true, true, 180, "aberto_10"},
      {true, true, 749, "aberto_10"},
      {true, true, 750, "aberto_15"},
      {true, false, 749, "fechado_10"},
      {true, false, 750, "fechado_15"},
      {true, true, 0, "aberto_10"},
      {true, false, std::nan(""), "fechado_10"},
  };
  for (const auto& c : cases) {
    window::SettingsVars v(4);
    v.hard_stress_gpu_var.set(c.on);
    v.hard_stress_present_var.set(c.window);
    v.hard_stress_seconds_var.set(c.seconds);
    EXPECT_EQ(hard_stress_current_id(v), c.id) << c.seconds;
  }
}

// Minutes are cut, not rounded, and never drop below one: 90 s gives 1m and so does 30 s. An
// unknown scene such as "plasma" is shown as Donut. With NaN seconds the profile decides, here 15m
// for "hunt".
TEST(HardStress, ChipTexts) {
  struct Case {
    bool on, window;
    double seconds;
    std::string scene, profile, button, hint;
  };
  const std::vector<Case> cases = {
      {false, true, 600, "donut", "complete", "Hard Stress GPU ▾", "opcional · escolha no menu"},
      {true, true, 120, "donut", "complete", "Hard Stress: ABERTO 2m · Donut ▾",
       "Donut · janela · ~2 min"},
      {true, false, 600, "pixel", "complete", "Hard Stress: FECHADO 10m · Pixel burn ▾",
       "Pixel burn · sem janela · ~10 min"},
      {true, true, 90, "tess", "complete", "Hard Stress: ABERTO 1m · Tessela ▾",
       "Tessela · janela · ~1 min"},
      {true, true, 30, "donut", "complete", "Hard Stress: ABERTO 1m · Donut ▾",
       "Donut · janela · ~1 min"},
      {true, true, 600, "plasma", "complete", "Hard Stress: ABERTO 10m · Donut ▾",
       "Donut · janela · ~10 min"},
      {true, false, std::nan(""), "donut", "hunt", "Hard Stress: FECHADO 15m · Donut ▾",
       "Donut · sem janela · ~15 min"},
  };
  for (const auto& c : cases) {
    window::SettingsVars v(4);
    v.hard_stress_gpu_var.set(c.on);
    v.hard_stress_present_var.set(c.window);
    v.hard_stress_seconds_var.set(c.seconds);
    v.hard_stress_scene_var.set(c.scene);
    const HardStressChip chip = hard_stress_chip(v, c.profile);
    EXPECT_EQ(chip.button, c.button);
    EXPECT_EQ(chip.hint, c.hint);
  }
}

// First case by numbers: the button's right edge is 900 + 160 = 1060, so x is 1060 - 340 = 720,
// and y is 100 + 28 + 4 = 132. In the second, 1460 - 340 = 1120 would leave the screen, so x is
// held at 1440 - 8 - 340 = 1092.
TEST(HardStress, MenuPlacement) {
  const QRect screen(0, 0, 1440, 900);
  struct Case {
    std::optional<QRect> button;
    QRect want;
  };
  const std::vector<Case> cases = {
      {QRect(900, 100, 160, 28), QRect(720, 132, 340, 300)},
      {QRect(1300, 100, 160, 28), QRect(1092, 132, 340, 300)},  // 8 px inside the right edge
      {QRect(20, 100, 160, 28), QRect(8, 132, 340, 300)},       // and the left one
      {QRect(500, 50, 400, 28), QRect(500, 82, 400, 300)},      // as wide as a wide button
      {std::nullopt, QRect(200, 200, 340, 300)},
  };
  for (const auto& c : cases) EXPECT_EQ(hard_stress_menu_geometry(c.button, screen, 300), c.want);
}

// Delivers the press synchronously, so its handler has run on return. The assertion leaves only
// this helper when the widget is missing; the calling test goes on with a recorded failure.
void press(QWidget* w) {
  ASSERT_NE(w, nullptr);
  QMouseEvent e(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton,
                Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &e);
}

// The real main window, so that picks go through its GPU profile switch.
struct Shell {
  // The member initialisers below run before this body, so the application object exists before
  // the first widget is made.
  Shell() {
    window::AppServices s;
    s.scheduler = &clock;
    s.dialogs = &dialogs;
    s.profile = runtime::normal_boot_profile();
    s.logical_processors = 4;
    s.inventory = test::inventory_of(test::recorded_cpu());
    install_panels(s.panels);
    app = std::make_unique<window::OrvoStressApp>(std::move(s));
    panel = dynamic_cast<GpuTestPanel*>(app->ensure_panel("GPU"));
  }
  window::SettingsVars& vars() { return app->settings(); }
  void pick(const std::string& id) {
    panel->open_hard_stress_menu();
    ASSERT_NE(panel->hard_stress_menu(), nullptr);
    press(panel->hard_stress_menu()->option_row(id));
    // Lets work that the pick left in the event loop run before the test looks at the menu.
    QApplication::processEvents();
  }
  QApplication& qt = orvo::testing::test_app();
  // The window holds pointers to the clock and the dialogs, so both are declared before app and
  // outlive it on destruction.
  window::ManualScheduler clock;
  window::testing::ScriptedDialogs dialogs;
  std::unique_ptr<window::OrvoStressApp> app;
  GpuTestPanel* panel = nullptr;
};

// The option alone does not decide: under "vram" the same kind of pick ends with the load off and
// the neutral button text, though the seconds read 600.
TEST(HardStress, OptionPicksThroughTheWindow) {
  struct Case {
    std::string profile, option;
    bool on;
    double seconds;
    std::string button, hint;
  };
  const std::vector<Case> cases = {
      {"complete", "aberto_2", true, 120, "Hard Stress: ABERTO 2m · Donut ▾",
       "Donut · janela · ~2 min"},
      {"hunt", "fechado_10", true, 600, "Hard Stress: FECHADO 10m · Donut ▾",
       "Donut · sem janela · ~10 min"},
      {"vram", "aberto_10", false, 600, "Hard Stress GPU ▾", "opcional · escolha no menu"},
  };
  for (const auto& c : cases) {
    // A fresh window for each case keeps the settings and raised duration of one pick out of the
    // next.
    Shell s;
    ASSERT_NE(s.panel, nullptr);
    press(s.panel->chips()->chip(c.profile));
    ASSERT_EQ(s.vars().gpu_profile_var.get(), c.profile);
    s.pick(c.option);
    EXPECT_EQ(s.vars().hard_stress_gpu_var.get(), c.on) << c.option;
    EXPECT_EQ(s.vars().hard_stress_seconds_var.get(), c.seconds) << c.option;
    EXPECT_EQ(s.panel->hard_stress_button()->text().toStdString(), c.button);
    EXPECT_EQ(s.panel->hard_stress_hint()->text().toStdString(), c.hint);
    EXPECT_EQ(s.panel->hard_stress_menu(), nullptr);  // a pick closes it
    if (c.on) {
      EXPECT_GE(s.vars().duration_var.get(), 10);  // raised to cover the load and its reserve
      s.panel->open_hard_stress_menu();
      EXPECT_EQ(s.panel->hard_stress_menu()->marked_option(), c.option);
      s.panel->close_hard_stress_menu();
    }
  }
}

TEST(HardStress, ScenePickKeepsTheLengthAndReopens) {
  Shell s;
  s.pick("aberto_2");
  s.panel->open_hard_stress_menu();
  press(s.panel->hard_stress_menu()->scene_box("pixel"));
  EXPECT_EQ(s.vars().hard_stress_scene_var.get(), "pixel");
  EXPECT_EQ(s.vars().hard_stress_seconds_var.get(), 120);
  EXPECT_EQ(s.panel->hard_stress_button()->text().toStdString(),
            "Hard Stress: ABERTO 2m · Pixel burn ▾");
  // The menu comes back on a timer after a scene pick, so the event loop has to run for a while
  // first.
  QTest::qWait(120);
  ASSERT_NE(s.panel->hard_stress_menu(), nullptr);
  EXPECT_EQ(s.panel->hard_stress_menu()->marked_scene(), "pixel");
  EXPECT_EQ(s.panel->hard_stress_menu()->marked_option(), "aberto_2");

  // Escape closes it; an unknown scene marks no box.
  QTest::keyClick(s.panel->hard_stress_menu(), Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_EQ(s.panel->hard_stress_menu(), nullptr);
  // The menu marks nothing for an unknown scene, whereas the button's text falls back to Donut.
  s.vars().hard_stress_scene_var.set("plasma");
  s.panel->open_hard_stress_menu();
  EXPECT_EQ(s.panel->hard_stress_menu()->marked_scene(), "");
  s.panel->open_hard_stress_menu();  // opening again leaves one menu open
  int open = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    open += dynamic_cast<HardStressMenu*>(w) && w->isVisible() ? 1 : 0;
  EXPECT_EQ(open, 1);
}

// The settings dialog writes the GPU profile without the window's switch. The tab's chips follow
// the setting, and a later Hard Stress pick keeps the operator's profile.
TEST(HardStress, APickKeepsTheProfileTheSettingsDialogChose) {
  Shell s;
  ASSERT_EQ(s.panel->active_profile(), "complete");
  s.vars().gpu_profile_var.set("hunt");
  window::apply_gpu_profile(s.vars(), "hunt");
  EXPECT_EQ(s.panel->active_profile(), "hunt");
  s.pick("fechado_15");
  EXPECT_EQ(s.vars().gpu_profile_var.get(), "hunt");
  EXPECT_EQ(s.panel->active_profile(), "hunt");
  // The pick applies a profile's configuration again, so one taken from the wrong profile could
  // show in the coverage.
  EXPECT_EQ(s.vars().mats_coverage_var.get(), window::gpu_profile_config("hunt").coverage);
  EXPECT_EQ(s.vars().hard_stress_seconds_var.get(), 900);
}

TEST(HardStress, TheChipFollowsTheSettings200MsAfterConstruction) {
  Shell s;
  s.vars().hard_stress_gpu_var.set(true);
  s.vars().hard_stress_seconds_var.set(900);
  // Writing the settings does not repaint the button at once; the text changes only when the event
  // loop runs the delayed refresh.
  EXPECT_EQ(s.panel->hard_stress_button()->text().toStdString(), "Hard Stress GPU ▾");
  QTest::qWait(300);
  EXPECT_EQ(s.panel->hard_stress_button()->text().toStdString(),
            "Hard Stress: ABERTO 15m · Donut ▾");
}

}  // namespace
}  // namespace orvo::testpanels
