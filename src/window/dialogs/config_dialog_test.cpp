/*
 * Exercises the settings dialog through the main window that opens it: placement, tabs, profiles,
 * typed bounds, wheel handling and closing. Most tests declare a Rig, build the window from its
 * services and open the dialog, then act on widgets and read the window's settings variables, or
 * the other way round. Variables and widgets are bound in both directions, so a change on either
 * side must show on the other at once. The Rig has to be declared before the window, because the
 * services point back into it.
 */
#include "window/dialogs/config_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <algorithm>

#include "runtime/ui/qt_text.h"
#include "testing/qt_test_app.h"
#include "window/dialogs/user_profile_panel.h"
#include "window/shell/main_window.h"
#include "window/testing/scripted_dialogs.h"

namespace orvo::window {
namespace {

using runtime::ui::q;

// A storage tab that records the chips it was asked to show.
class RecordingPanel : public BaseTestPanel {
 public:
  RecordingPanel(QWidget* parent, std::vector<std::string>* seen)
      : BaseTestPanel(parent, "ARMAZENAMENTO"), seen_(seen) {}
  void refresh_profile(const std::string& key) override { seen_->push_back(key); }

 private:
  // Borrowed from the Rig, which is declared before the window in each test and so outlives the
  // panel.
  std::vector<std::string>* seen_;
};

struct Rig {
  ManualScheduler clock;
  testing::ScriptedDialogs dialogs;
  std::vector<std::string> storage_chips;

  // The returned services hold pointers to this Rig's clock and boxes, and a panel factory that
  // captures it, so the Rig must neither move nor die before the window.
  AppServices services(std::vector<std::string> gpus = {"NVIDIA GeForce RTX 3060"}) {
    AppServices s;
    s.scheduler = &clock;
    s.dialogs = &dialogs;
    s.profile = runtime::normal_boot_profile();
    // This is the bound the worker case relies on: 64 typed into the CPU workers field comes down
    // to 4.
    s.logical_processors = 4;
    // Captured by value, since the list is asked for after this function has returned and its
    // parameter is gone.
    s.list_gpus = [gpus] { return gpus; };
    s.inventory = std::make_shared<SystemInventoryFacade>(InventoryReaders{});
    s.panels.add("ARMAZENAMENTO", [this](const PanelContext& context) {
      return new RecordingPanel(context.host, &storage_chips);
    });
    return s;
  }
};

// The search is confined to one tab, counted from 0 (1 is the processor, 2 the memory, 4 the
// storage), and the caption must match whole, so "Caça" does not find "Caça falha".
QRadioButton* radio(ConfigDialog& d, const char* text, int tab) {
  for (auto* r : d.tabs()->widget(tab)->findChildren<QRadioButton*>()) {
    if (r->text() == QString::fromUtf8(text)) return r;
  }
  ADD_FAILURE() << text;
  return nullptr;
}

// One flag per box in the order of pattern_boxes(), so a position here is the pattern's place in
// the table.
std::vector<bool> ticked(const ConfigDialog& d) {
  std::vector<bool> out;
  for (auto* b : d.pattern_boxes()) out.push_back(b->isChecked());
  return out;
}

ConfigDialog& open(OrvoStressApp& app) {
  app.open_config();
  EXPECT_NE(app.config_dialog(), nullptr);
  return *app.config_dialog();
}

TEST(ConfigDialog, PlacedByTheScreenAndTheMainWindow) {
  struct Case {
    QRect screen, main;
    QRect want;
  };
  // First case: x is 200 + (1200 - 540) / 2 = 530 and y is 100 + 36 = 136. Second: 500 + 36 would
  // be 536, but 768 - 56 - 480 = 232 is the lowest top allowed. Third: centring gives 10 - 120 =
  // -110, held at the window's left edge, 10; counted as 600 high, the screen allows a top down to
  // 64, so 46 stands, while its real 480 would have pushed it to -56.
  const Case cases[] = {
      // Centred over the main window, 36 px below its top.
      {{0, 0, 1920, 1080}, {200, 100, 1200, 800}, {530, 136, 540, 480}},
      // A main window at the bottom of a 768 px screen: the bottom stays 56 px above the edge.
      {{0, 0, 1366, 768}, {0, 500, 1366, 268}, {413, 232, 540, 480}},
      // A narrow main window: never left of its left edge; a tiny screen counts as 800 x 600.
      {{0, 0, 640, 480}, {10, 10, 300, 200}, {10, 46, 540, 480}},
  };
  for (const Case& c : cases) EXPECT_EQ(config_dialog_geometry(c.screen, c.main), c.want);
}

TEST(ConfigDialog, OpensWithSevenTabsModalAndOnlyOnce) {
  orvo::testing::test_app();
  Rig rig;
  OrvoStressApp app(rig.services());
  ConfigDialog& d = open(app);
  ASSERT_EQ(d.tabs()->count(), 7);
  for (int i = 0; i < 7; ++i) {
    // Trimmed because the shown caption may carry padding around the name in the table.
    EXPECT_EQ(d.tabs()->tabText(i).trimmed().toStdString(), CONFIG_TABS[static_cast<size_t>(i)]);
  }
  EXPECT_TRUE(d.isVisible());
  EXPECT_EQ(d.windowModality(), Qt::ApplicationModal);
  EXPECT_EQ(d.size(), QSize(540, 480));
  app.open_config();
  // The second request must give back the dialog already open: the same address, and a single
  // child of that type.
  EXPECT_EQ(app.config_dialog(), &d);
  EXPECT_EQ(app.findChildren<ConfigDialog*>().size(), 1);
  // Building the GPU tab pins the values the dialog offers no control for.
  EXPECT_EQ(app.settings().gpu_backend_var.get(), "opencl");
  EXPECT_TRUE(app.settings().adaptive_vram_var.get());
  d.close();
}

TEST(ConfigDialog, ProfileChoicesSetTheVariablesAndTheChips) {
  orvo::testing::test_app();
  Rig rig;
  OrvoStressApp app(rig.services());
  // The storage panel has to exist before the storage profile is chosen below, so that there is a
  // panel to tell.
  app.ensure_panel("ARMAZENAMENTO");
  SettingsVars& v = app.settings();
  // Starts below the 30 that the memory hunt profile asks for, so that the raise can be seen.
  v.duration_var.set(10);
  ConfigDialog& d = open(app);

  d.on_profile_selected("Caça-BSOD");
  EXPECT_EQ(v.gpu_profile_var.get(), "hunt");
  // The hunt profile ticks all ten patterns and checks at interval 1; the complete one leaves out
  // index 7 and goes back to interval 5.
  EXPECT_EQ(ticked(d), std::vector<bool>(10, true));
  EXPECT_EQ(v.mats_interval_var.get(), 1);
  EXPECT_EQ(d.spin(&SettingsVars::mats_interval_var)->value(), 1);
  EXPECT_EQ(d.profile_box()->currentText(), QStringLiteral("Caça-BSOD"));
  d.on_profile_selected("Completo");
  std::vector<bool> all_but_block(10, true);
  all_but_block[7] = false;  // "block"
  EXPECT_EQ(ticked(d), all_but_block);
  EXPECT_EQ(v.mats_interval_var.get(), 5);

  // The memory profile goes through the window's switch: it raises the duration, and the
  // "Geral" tab shows it at once.
  radio(d, "Caça", 2)->click();
  EXPECT_EQ(v.ram_profile_var.get(), "hunt");
  EXPECT_EQ(v.ram_var.get(), 93);
  EXPECT_EQ(v.duration_var.get(), 30);
  EXPECT_EQ(d.spin(&SettingsVars::duration_var)->value(), 30);

  radio(d, "Caça falha", 4)->click();
  EXPECT_EQ(v.storage_profile_var.get(), "hunt");
  EXPECT_EQ(v.storage_size_var.get(), 8192);
  // Exactly one entry: the processor and memory choices do not reach this panel, and one click
  // tells it once.
  EXPECT_EQ(rig.storage_chips, std::vector<std::string>{"hunt"});

  radio(d, "Térmico", 1)->click();
  EXPECT_EQ(v.cpu_profile_var.get(), "thermal");
  // A profile set elsewhere moves the radio.
  app.set_cpu_profile("stability");
  EXPECT_TRUE(radio(d, "Estabilidade", 1)->isChecked());
  d.close();
}

TEST(ConfigDialog, PatternBoxesAndTheirCommaJoinedValueFollowEachOther) {
  orvo::testing::test_app();
  Rig rig;
  OrvoStressApp app(rig.services());
  SettingsVars& v = app.settings();
  ConfigDialog& d = open(app);

  // Each change rewrites the joined value, so clearing box after box must end in an empty string
  // with no stray commas.
  for (auto* b : d.pattern_boxes()) b->setChecked(false);
  EXPECT_EQ(v.mats_patterns_var.get(), "");
  // Box 9 is ticked before box 0, yet the value reads "solid,fade": it is built from the table and
  // not in the order of the clicks.
  d.pattern_boxes()[9]->setChecked(true);
  d.pattern_boxes()[0]->setChecked(true);
  EXPECT_EQ(v.mats_patterns_var.get(), "solid,fade");  // table order, no blanks

  // The reverse direction is lenient: blanks around names are trimmed, and empty pieces and
  // unknown names are skipped. Of the five pieces only checker and walk remain, which are boxes 1
  // and 4.
  v.mats_patterns_var.set(" checker , ,walk,,  unknown ");
  std::vector<bool> want(10, false);
  want[1] = want[4] = true;
  EXPECT_EQ(ticked(d), want);
  d.close();
}

TEST(ConfigDialog, TypedValuesAreHeldToTheSpinBounds) {
  orvo::testing::test_app();
  Rig rig;
  OrvoStressApp app(rig.services());
  SettingsVars& v = app.settings();
  ConfigDialog& d = open(app);
  struct Case {
    // A pointer to member names the variable, and d.spin() uses the same pointer to find the
    // control bound to it.
    Observable<int> SettingsVars::*var;
    const char* typed;
    int want;
  };
  // A stock QSpinBox refuses a digit that takes the number past its maximum, so "300" could never
  // be typed in full against 105. The values expected here mean that the whole number is accepted
  // and then held to the nearer bound, in both directions.
  const Case cases[] = {
      {&SettingsVars::temp_limit_var, "300", 105},
      {&SettingsVars::temp_limit_var, "200", 105},
      {&SettingsVars::gpu_temp_limit_var, "12", 70},
      {&SettingsVars::cpu_workers_var, "64", 4},
      {&SettingsVars::duration_var, "0", 1},
      {&SettingsVars::mats_coverage_var, "1", 5},
      {&SettingsVars::vram_var, "95", 85},
      {&SettingsVars::storage_size_var, "99999", 8192},
  };
  for (const Case& c : cases) {
    QSpinBox* s = d.spin(c.var);
    ASSERT_NE(s, nullptr) << c.typed;
    // With the old text selected, the keys replace it instead of adding digits to it.
    s->selectAll();
    QTest::keyClicks(s, QString::fromUtf8(c.typed));
    // Return commits the typed text; both the variable and the text shown must then have the
    // bounded value.
    QTest::keyClick(s, Qt::Key_Return);
    EXPECT_EQ((v.*c.var).get(), c.want) << c.typed;
    EXPECT_EQ(s->text().toStdString(), std::to_string(c.want));
  }
  d.close();
}

TEST(ConfigDialog, TheWheelOverAControlScrollsItsPageAndLeavesTheSetting) {
  // One notch is 120 units and the division drops the remainder toward zero in both directions:
  // 240 gives 2, -119 gives 0 and -250 gives -2.
  static_assert(page_wheel_units(240) == 2 && page_wheel_units(-119) == 0 &&
                page_wheel_units(-250) == -2);
  orvo::testing::test_app();
  Rig rig;
  OrvoStressApp app(rig.services());
  ConfigDialog& d = open(app);
  d.setFixedSize(d.width(), 200);  // short enough that the disk page scrolls
  QSpinBox* spin = d.spin(&SettingsVars::storage_size_var);
  ASSERT_NE(spin, nullptr);
  // The spin box sits several parents below its page, so the walk goes up until it meets the
  // scroll area, or ends at null if there is none.
  QWidget* w = spin;
  while (w != nullptr && qobject_cast<QScrollArea*>(w) == nullptr) w = w->parentWidget();
  auto* page = qobject_cast<QScrollArea*>(w);
  ASSERT_NE(page, nullptr);
  // The page must be the current tab and its layout must have run before the scroll bar has its
  // real range.
  d.tabs()->setCurrentWidget(page);
  QCoreApplication::processEvents();
  QScrollBar* bar = page->verticalScrollBar();
  // Room for more than two units is needed, or the end of the range would hide how far the page
  // moved.
  ASSERT_GT(bar->maximum(), 2 * page_scroll_unit(page->viewport()->height()));
  const int before = spin->value();
  const int unit = page_scroll_unit(page->viewport()->height());

  // Sent straight to the spin box, as a turn with the pointer over its middle would arrive. Only
  // the vertical angle is set, with no pixel delta.
  auto turn = [&](int delta) {
    const QPointF at(spin->width() / 2.0, spin->height() / 2.0);
    QWheelEvent e(at, spin->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(spin, &e);
  };
  turn(-240);  // two notches toward the operator: down
  EXPECT_EQ(bar->value(), std::min(bar->maximum(), 2 * unit));
  turn(60);  // half a notch is nothing
  EXPECT_EQ(bar->value(), std::min(bar->maximum(), 2 * unit));
  turn(120);
  // Two units down and one up leave the page one unit from the top.
  EXPECT_EQ(bar->value(), std::max(0, std::min(bar->maximum(), 2 * unit) - unit));
  EXPECT_EQ(spin->value(), before);
  d.close();
}

TEST(ConfigDialog, WithoutAGpuTheDeviceBoxOffersOnlyTheNotFoundEntry) {
  orvo::testing::test_app();
  Rig rig;
  OrvoStressApp app(rig.services());
  ConfigDialog& d = open(app);
  ASSERT_EQ(d.device_box()->count(), 1);
  EXPECT_EQ(d.device_box()->itemText(0).toStdString(), NO_GPU_ENTRY);
  d.close();
}

// The settings outlive the dialog, so a binding left behind would run against deleted widgets at
// the next change. The test deletes the dialog and then changes one variable bound to a spin box
// and one bound to the pattern boxes.
TEST(ConfigDialog, ClosingForgetsTheDialogAndItsBindings) {
  orvo::testing::test_app();
  Rig rig;
  OrvoStressApp app(rig.services());
  open(app).close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(app.config_dialog(), nullptr);
  // The settings still change freely with no dialog behind them.
  app.settings().duration_var.set(42);
  app.settings().mats_patterns_var.set("solid");
  EXPECT_EQ(app.settings().duration_var.get(), 42);
}

TEST(ConfigDialog, TheWorkshopProfileOpenedFromTheAccountButtonTakesInputAndOpensOnce) {
  orvo::testing::test_app();
  Rig rig;
  OrvoStressApp app(rig.services());
  ConfigDialog& d = open(app);
  QPushButton* account = nullptr;
  for (auto* b : d.findChildren<QPushButton*>()) {
    if (b->text() == QString::fromUtf8("Perfil da oficina…")) account = b;
  }
  ASSERT_NE(account, nullptr);
  account->click();
  account->click();  // as a second Space on the button would
  std::vector<UserProfilePanel*> panels;
  // The profile is a window of its own, so it is looked for among the top-level widgets. Only
  // visible ones count, and the second click must not have added another.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* p = dynamic_cast<UserProfilePanel*>(w); p && p->isVisible()) panels.push_back(p);
  }
  ASSERT_EQ(panels.size(), 1U);
  UserProfilePanel* panel = panels.front();
  // Present only once the native window exists; the keys below are sent to it.
  ASSERT_NE(panel->windowHandle(), nullptr);

  // Keys as the window system delivers them, which modality drops for a blocked window.
  QLineEdit* field = panel->name_entry();
  field->clear();
  QApplication::setActiveWindow(panel);
  field->setFocus();
  for (const Qt::Key key : {Qt::Key_A, Qt::Key_N, Qt::Key_A}) {
    QTest::keyClick(panel->windowHandle(), key);
  }
  // Compared in lower case: the check is that the keys arrived, not how their case came out.
  EXPECT_EQ(field->text().toLower(), "ana");
  panel->close();
  d.close();
}

}  // namespace
}  // namespace orvo::window
