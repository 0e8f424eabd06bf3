/*
 * Drives the processor panel through its public calls and checks mainly the JSON that
 * export_ui_snapshot returns, along with chart series and widget properties. Fixture supplies a
 * host widget, a recorded processor and a replaceable sensor reading; tick and throttled make the
 * two inputs of update_live. The tests cover exported names and number formats, the temperature
 * banner, throttle marks, profile chips and a reader that throws. The panel must be built and
 * shown before banner export is checked, since a hidden panel exports no hint.
 */
#include "testpanels/cpu_panel.h"

#include <gtest/gtest.h>

#include <QMouseEvent>

#include "testing/qt_test_app.h"
#include "testpanels/cpu_panel_text.h"
#include "testpanels/testpanels_test_util.h"

namespace orvo::testpanels {
namespace {

using common::Json;

// Members initialise in declaration order, which puts the application ahead of the host widget.
// The panel is a child of host, so host deletes it.
struct Fixture {
  Fixture() { host.resize(1200, 640); }
  CpuTestPanel* build(window::SettingsVars* settings = nullptr,
                      std::function<void(const std::string&)> set_profile = {}) {
    // The reader captures the fixture and looks at `reading` on each call, so a test may set it
    // before or after building the panel.
    auto* p = new CpuTestPanel(
        &host, *inventory, settings, [this] { return reading; }, std::move(set_profile));
    host.show();
    p->resize(host.size());
    p->show();
    return p;
  }
  QApplication& app = orvo::testing::test_app();  // before any widget
  QWidget host;
  std::shared_ptr<window::SystemInventoryFacade> inventory =
      test::inventory_of(test::recorded_cpu());
  std::optional<sensors::SensorSnapshot> reading;
};

// Fan and power default to absent, not zero, so a short call produces a tick whose meta line has
// no such parts.
sensors::Snapshot tick(double load, double mhz, std::optional<double> temp,
                       std::optional<double> fan = std::nullopt,
                       std::optional<double> power = std::nullopt) {
  sensors::Snapshot s;
  s.cpu_percent = load;
  s.cpu_frequency_mhz = mhz;
  s.cpu_temperature_c = temp;
  s.cpu_fan_rpm = fan;
  s.cpu_package_power_w = power;
  return s;
}

// Throttling is always active here; the argument only picks between the "PROCHOT?" and "ATIVO"
// texts. update_live takes a pointer, so callers keep the result in a named variable.
window::LiveExtra throttled(bool prochot) {
  window::LiveExtra e;
  e.values["throttle"] = Json{{"active", true}, {"probable_prochot", prochot}};
  return e;
}

TEST(CpuTestPanel, ExportCarriesTheNamesTheDumpReadsBack) {
  Fixture f;
  f.reading = test::hwmon_reading("node_exporter");
  CpuTestPanel* panel = f.build();
  // The values are picked to show rounding: 87.4 becomes 87, 71.6 becomes 72, and 3850 MHz becomes
  // 3.85 GHz.
  panel->update_live(tick(87.4, 3850, 71.6, 2450, 65.25), nullptr);
  const Json snap = panel->export_ui_snapshot();

  EXPECT_EQ(snap["panel"], "CPU");
  EXPECT_EQ(snap["kpis"]["Temperatura"], "72°C");
  EXPECT_EQ(snap["kpis"]["Utilização"], "87%");
  EXPECT_EQ(snap["kpis"]["Clock"], "3.85 GHz");
  EXPECT_EQ(snap["kpis"]["Threads"], "12");
  EXPECT_EQ(snap["kpis"]["Throttling"], "NORMAL");
  // The outer "specs" holds the exported grids and the inner one is the name the panel gave to
  // export_spec. Rows are found by their visible label, so renaming a label breaks this lookup.
  const Json& specs = snap["specs"]["specs"];
  EXPECT_EQ(specs["Modelo"], "Intel(R) Core(TM) i5-10400F CPU @ 2.90GHz");
  EXPECT_EQ(specs["Núcleos / threads"], "6 / 12");
  EXPECT_EQ(specs["Clock máximo"], "2904 MHz");
  EXPECT_EQ(specs["Cache L2 / L3"], "1536 KB / 12 MB");
  EXPECT_EQ(specs["Fonte térmica"], "ATIVA");
  // 65.25 is exactly representable in binary, so one decimal is a true tie, and it goes to the
  // even digit: 65.2. The meta line below uses no decimals and shows 65.
  EXPECT_EQ(specs["Potência"], "65.2 W");
  // The recorded board's first two fans, as the sensor reader lists them.
  ASSERT_GE(f.reading->fans.size(), 2U);
  EXPECT_EQ(specs["Ventoinha"], cpu_fan_text(2450.0, f.reading));
  // The separator appears only when two fan rows were joined, so this rules out the plain
  // telemetry speed of 2450.
  EXPECT_NE(specs["Ventoinha"].get<std::string>().find(" RPM · "), std::string::npos);
  EXPECT_EQ(snap["meta"], "potência 65 W · fan 2450 RPM · throttle NORMAL");
  EXPECT_FALSE(snap.contains("hint"));
  EXPECT_TRUE(snap["trees"].empty());
}

// A processor the management service told nothing about: the counts not read say "N/D", never 0.
TEST(CpuTestPanel, CountsNotReadSayNotAvailable) {
  Fixture f;
  // Swapped before build, because the panel reads the processor record once, in its constructor.
  f.inventory = test::inventory_of(inventory::CpuInfo{});
  const Json snap = f.build()->export_ui_snapshot();
  EXPECT_EQ(snap["kpis"]["Threads"], "N/D");
  EXPECT_EQ(snap["specs"]["specs"]["Núcleos / threads"], "N/D / N/D");
}

TEST(CpuTestPanel, BannerFollowsTheTemperatureAndIsExportedOnlyOnScreen) {
  Fixture f;
  f.reading = test::reading_of(R"({"pawnio_installed": false})");
  CpuTestPanel* panel = f.build();
  // A fan speed above zero is needed to reach the driver check; without it the hint would be the
  // waiting text. The repeated ticks check that the banner stays up.
  for (int i = 0; i < 3; ++i) panel->update_live(tick(50, 3000, std::nullopt, 1800), nullptr);
  Json snap = panel->export_ui_snapshot();
  EXPECT_EQ(snap["kpis"]["Temperatura"], "N/D");
  EXPECT_EQ(snap["specs"]["specs"]["Fonte térmica"], "SEM DRIVER");
  EXPECT_EQ(panel->specs()->value_label("tsrc")->property("kitColour").toString(),
            QString::fromUtf8(window::YELLOW.data()));
  ASSERT_TRUE(snap.contains("hint"));
  EXPECT_TRUE(snap["hint"].get<std::string>().starts_with("Temp da CPU precisa do driver PawnIO"));

  // The workshop dump updating this panel while another tab is on screen: no hint.
  panel->hide();
  panel->update_live(tick(50, 3000, std::nullopt, 1800), nullptr);
  // The panel still wants its banner, but the export goes by what is visible.
  EXPECT_FALSE(panel->export_ui_snapshot().contains("hint"));
  panel->show();

  // One tick with a temperature is enough to withdraw the banner and turn the source row green.
  panel->update_live(tick(50, 3000, 64.0, 1800), nullptr);
  snap = panel->export_ui_snapshot();
  EXPECT_FALSE(panel->hint_shown());
  EXPECT_FALSE(snap.contains("hint"));
  EXPECT_EQ(snap["specs"]["specs"]["Fonte térmica"], "ATIVA");
  EXPECT_EQ(panel->specs()->value_label("tsrc")->property("kitColour").toString(),
            QString::fromUtf8(window::GREEN.data()));
}

TEST(CpuTestPanel, ClockGapsThrottleMarksAndClearing) {
  Fixture f;
  CpuTestPanel* panel = f.build();
  // A clock of 0 MHz stands for no reading: the card says "N/D" and the series gains an empty
  // point.
  panel->update_live(tick(10, 0, 40.0), nullptr);
  EXPECT_EQ(panel->export_ui_snapshot()["kpis"]["Clock"], "N/D");
  EXPECT_EQ(panel->clock_chart()->series().values().back(), std::nullopt);

  const window::LiveExtra prochot = throttled(true);
  for (int i = 0; i < 3; ++i) panel->update_live(tick(100, 1200, 98.0), &prochot);
  int marks = 0;
  // Adds one for each matching marker. Four ticks have been pushed, but the first was not
  // throttling, so the count is three.
  for (const auto& m : panel->clock_chart()->series().markers()) marks += m == "THROTTLING";
  EXPECT_EQ(marks, 3);
  Json snap = panel->export_ui_snapshot();
  EXPECT_EQ(snap["kpis"]["Throttling"], "PROCHOT?");
  // These ticks carry neither fan nor power, so the throttle part stands alone with no separator.
  EXPECT_EQ(snap["meta"], "throttle PROCHOT?");
  const window::LiveExtra plain = throttled(false);
  panel->update_live(tick(100, 1200, 98.0), &plain);
  EXPECT_EQ(panel->export_ui_snapshot()["kpis"]["Throttling"], "ATIVO");

  panel->clear_runtime();
  EXPECT_TRUE(panel->clock_chart()->series().waiting());
  EXPECT_TRUE(panel->load_chart()->series().waiting());
  EXPECT_TRUE(panel->temp_chart()->series().waiting());
  // The cards keep their last texts.
  EXPECT_EQ(panel->export_ui_snapshot()["kpis"]["Throttling"], "ATIVO");
}

TEST(CpuTestPanel, ChipsFollowTheWindowSetting) {
  Fixture f;
  window::SettingsVars settings(8);
  settings.cpu_profile_var.set("thermal");
  // Declared ahead of build because the callback captures it by reference. It is null until build
  // returns, so the callback must not run during construction.
  CpuTestPanel* panel = nullptr;
  // As the window's switch does: the setting, then the chips.
  panel = f.build(&settings, [&](const std::string& key) {
    settings.cpu_profile_var.set(key);
    panel->refresh_profile(key);
  });
  EXPECT_EQ(panel->active_profile(), "thermal");

  // Repaints the chips without going through the callback, as a change made elsewhere in the
  // window would.
  panel->refresh_profile("stability");
  EXPECT_EQ(panel->active_profile(), "stability");
  EXPECT_EQ(panel->chips()->chip("stability")->property("kitBackground").toString(),
            QStringLiteral("#dee0e3"));
  EXPECT_EQ(panel->chips()->chip("thermal")->property("kitBackground").toString(),
            QStringLiteral("#FFFFFF"));

  // An unknown key leaves the active profile; a summary given is shown.
  panel->show_profile("turbo", "resumo");
  EXPECT_EQ(panel->active_profile(), "stability");
  EXPECT_EQ(panel->chips()->summary()->text(), QStringLiteral("resumo"));

  // A click goes to the window's switch, which repaints the chips.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  // sendEvent delivers the press before it returns, so the results can be checked at once.
  QCoreApplication::sendEvent(panel->chips()->chip("thermal"), &press);
  EXPECT_EQ(settings.cpu_profile_var.get(), "thermal");
  // The chips were on "stability" before the press, so this shows that the click reached the
  // callback and came back through refresh_profile.
  EXPECT_EQ(panel->active_profile(), "thermal");
}

// Builds its own panel because the fixture's reader only returns a stored value. With the reading
// lost, the 1500 RPM from telemetry still fills the fan row and leads to the no-package-sensor
// hint.
TEST(CpuTestPanel, AReadingThatThrowsFallsBackWithoutFailingTheTick) {
  // Creates the application first; Qt requires one before a QWidget is constructed.
  orvo::testing::test_app();
  QWidget host;
  auto inventory = test::inventory_of(test::recorded_cpu());
  auto* panel = new CpuTestPanel(
      &host, *inventory, nullptr,
      []() -> std::optional<sensors::SensorSnapshot> { throw std::runtime_error("bridge gone"); });
  host.show();
  panel->update_live(tick(5, 2000, std::nullopt, 1500), nullptr);
  const Json snap = panel->export_ui_snapshot();
  EXPECT_EQ(snap["specs"]["specs"]["Fonte térmica"], "INATIVA");
  EXPECT_EQ(snap["specs"]["specs"]["Ventoinha"], "1500 RPM");
  EXPECT_TRUE(snap["hint"].get<std::string>().starts_with("Este notebook nao expoe"));
}

}  // namespace
}  // namespace orvo::testpanels
