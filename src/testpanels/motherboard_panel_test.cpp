/*
 * Checks the motherboard panel through the JSON that export_ui_snapshot returns. Each test builds
 * an inventory from a recorded board, creates the panel under a host widget, inspects the snapshot
 * before live data arrives, then passes a reading to update_live and inspects it again. Visibility
 * matters to the order of calls: a panel that was never shown ignores update_live unless
 * force_live is set.
 */
#include "testpanels/motherboard_panel.h"

#include <gtest/gtest.h>

#include "testing/qt_test_app.h"
#include "testpanels/testpanels_test_util.h"

namespace orvo::testpanels {
namespace {

using common::Json;

// The panel looks for its reading as JSON under this key, so a test reading is serialised before
// it is passed on.
window::LiveExtra extra_of(const sensors::SensorSnapshot& reading) {
  window::LiveExtra e;
  e.values["sensor_snapshot"] = sensors::to_json(reading);
  return e;
}

TEST(MotherboardTestPanel, DesktopExportFromARecordedBoardAndHwmonTree) {
  orvo::testing::test_app();
  QWidget host;
  auto inventory = test::inventory_of({}, test::recorded_board("baseboard_desktop.json"));
  auto* panel = new MotherboardTestPanel(&host, *inventory);
  // Shown before update_live below, because a hidden panel would drop the update.
  host.show();
  EXPECT_FALSE(panel->notebook());

  Json snap = panel->export_ui_snapshot();
  EXPECT_EQ(snap["panel"], "MOTHERBOARD");
  EXPECT_EQ(snap["kpis"]["Super I/O / EC"], "DETECTANDO");
  EXPECT_EQ(snap["kpis"]["Sensores"], "INICIANDO");
  EXPECT_TRUE(snap["kpis"].contains("Temp. placa"));
  EXPECT_TRUE(snap["kpis"].contains("Bateria CMOS"));
  EXPECT_EQ(snap["meta"], "ASUSTeK COMPUTER INC. · PRIME B450M-A II · BIOS 3211");
  const Json& grid = snap["specs"]["board_specs"];
  EXPECT_EQ(grid["Modelo"], "PRIME B450M-A II");
  EXPECT_EQ(grid["Revisão"], "Rev X.0x");
  EXPECT_EQ(grid["Serial"], "N/D");
  EXPECT_EQ(grid["Versão BIOS"], "3211");
  EXPECT_EQ(grid["Chassi"], "3");
  std::vector<std::string> trees;
  for (const auto& [name, value] : snap["trees"].items()) trees.push_back(name);
  // The order is compared too. It is not alphabetical, so Json has to keep insertion order for
  // this to hold.
  EXPECT_EQ(trees,
            (std::vector<std::string>{"hardware_tree", "fans_tree", "temps_tree", "volts_tree"}));
  EXPECT_EQ(snap["trees"]["fans_tree"]["columns"],
            Json::parse(R"(["Sensor", "RPM / %", "Controlador"])"));
  EXPECT_EQ(snap["trees"]["volts_tree"]["columns"],
            Json::parse(R"(["Sensor", "Valor", "Controlador"])"));

  const window::LiveExtra extra = extra_of(test::hwmon_reading("node_exporter"));
  panel->update_live({}, &extra);
  snap = panel->export_ui_snapshot();
  EXPECT_EQ(snap["kpis"]["Sensores"], "LEITURA OK");
  EXPECT_FALSE(snap["trees"]["fans_tree"]["rows"].empty());
  EXPECT_FALSE(snap["trees"]["hardware_tree"]["rows"].empty());
  EXPECT_TRUE(snap["meta"].get<std::string>().ends_with("sensores LEITURA OK"));
  EXPECT_EQ(panel->card("Fans ativos")->value_colour(), window::GREEN);
}

TEST(MotherboardTestPanel, HiddenTabChangesNothingUnlessForced) {
  orvo::testing::test_app();
  QWidget host;
  auto inventory = test::inventory_of({}, test::recorded_board("baseboard_laptop.json"));
  auto* panel = new MotherboardTestPanel(&host, *inventory);
  EXPECT_TRUE(panel->notebook());
  // This serial does not look like a UUID, so the row is captioned "Serial" and looking up "UUID"
  // yields null.
  EXPECT_EQ(panel->board_specs()->snapshot()["UUID"], nullptr);
  EXPECT_EQ(panel->board_specs()->snapshot()["Serial"], "PF3ABC12");
  const Json before = panel->export_ui_snapshot();
  EXPECT_TRUE(before["kpis"].contains("Maior temp."));
  EXPECT_TRUE(before["kpis"].contains("Potência"));

  const window::LiveExtra extra = extra_of(test::reading_of(R"({"available": true})"));
  panel->update_live({}, &extra);  // never shown
  EXPECT_EQ(panel->export_ui_snapshot(), before);

  panel->force_live = true;
  panel->update_live({}, &extra);
  panel->force_live = false;
  Json snap = panel->export_ui_snapshot();
  EXPECT_EQ(snap["kpis"]["Sensores"], "SEM EC");
  EXPECT_EQ(snap["kpis"]["Fans ativos"], "SEM RPM");
  // The reading names neither a vendor nor a maker, so the message falls back to the system model,
  // 82XV.
  EXPECT_EQ(snap["trees"]["fans_tree"]["rows"][0]["Sensor"],
            "82XV: EC não expõe RPM neste modelo (ex. 81JN) — aceitável");

  // Without a reading only the status word changes.
  host.show();
  panel->update_live({}, nullptr);
  Json after = panel->export_ui_snapshot();
  EXPECT_EQ(after["kpis"]["Sensores"], "N/D");
  // With the old status word put back, the snapshots must be equal, which proves that the rows and
  // other cards survived the null reading.
  after["kpis"]["Sensores"] = "SEM EC";
  EXPECT_EQ(after, snap);
}

}  // namespace
}  // namespace orvo::testpanels
