/*
 * Tests the text logic of the motherboard panel without creating widgets. Most cases write a
 * reading as JSON, which the live helper parses and passes to board_live together with optional
 * telemetry; one uses a recorded hwmon tree instead. The resulting texts are compared literally,
 * so a change of wording, rounding or fallback order shows up here. The last two tests call the
 * value formatter and the caption functions directly.
 */
#include "testpanels/motherboard_view.h"

#include <gtest/gtest.h>

#include "testpanels/testpanels_test_util.h"
#include "window/kit/palette.h"

namespace orvo::testpanels {
namespace {

using test::reading_of;

// BoardLiveInput holds references to the reading and the telemetry, so both have to outlive the
// call. The returned BoardLive owns its strings and can be kept after r is gone. The default
// model, 82XV, is what the notebook fan message shows when the reading names no vendor or maker.
BoardLive live(const std::string& reading, bool notebook, const sensors::Snapshot& t = {},
               const std::string& model = "82XV") {
  const sensors::SensorSnapshot r = reading_of(reading);
  return board_live({r, t, notebook, model});
}

TEST(MotherboardView, StatusWordsForEveryKindOfReading) {
  struct Case {
    const char* what;
    std::string reading;
    bool notebook;
    std::string sensors, controller;
  };
  // The colour checks at the end pick entries 0, 5 and 6 by position, so new cases belong at the
  // end of the list.
  const std::vector<Case> cases = {
      {"board rows read", R"({"available": true, "hardware": [{"name": "Nuvoton NCT6798D",
         "type": "SuperIO", "sensor_count": 20}], "fans": [{"name": "Fan #1", "rpm": 900,
         "hardware": "Nuvoton NCT6798D"}]})",
       false, "LEITURA OK", "Nuvoton NCT6798D"},
      {"notebook, nothing of the board", R"({"available": true})", true, "SEM EC",
       "EC NÃO EXPOSTO"},
      {"desktop, nothing of the board", R"({"available": true})", false, "PARCIAL",
       "SEM SUPER I/O"},
      {"helper still starting",
       R"({"available": false, "error": "SensorHelper: inicializando (wmi)..."})", false,
       "INICIANDO", "N/D"},
      {"driver took too long",
       R"({"available": false, "error": "SensorHelper demorou demais no Ring0"})", true,
       "INICIANDO", "N/D"},
      {"no rights", R"({"available": false, "error": "Execute como administrador."})", false,
       "SEM ADMIN", "N/D"},
      {"another error", R"({"available": false, "error": "SensorHelper encerrou sem dados"})",
       false, "ERRO", "N/D"},
      {"nothing yet", R"({"available": false})", false, "SEM DADOS", "AGUARDANDO"},
      {"vendor fans without a chip name", R"({"available": true, "oem_source": " Dell WMI + ACPI",
         "fans": [{"name": "Processor Fan", "rpm": 2300}]})",
       true, "LEITURA OK", "Dell WMI"},
      {"vendor source all after the plus", R"({"available": true, "oem_source": "+ACPI",
         "fans": [{"name": "Processor Fan", "rpm": 2300}]})",
       true, "LEITURA OK", "OEM WMI"},
  };
  for (const auto& c : cases) {
    const BoardLive v = live(c.reading, c.notebook);
    EXPECT_EQ(v.sensors, c.sensors) << c.what;
    EXPECT_EQ(v.controller, c.controller) << c.what;
  }
  // An error is never drawn in the colour of a good reading.
  EXPECT_EQ(live(cases[6].reading, false).sensors_colour, window::RED);
  // Missing rights count as a state the user can wait out or change, so the colour is yellow; red
  // is kept for "ERRO".
  EXPECT_EQ(live(cases[5].reading, false).sensors_colour, window::YELLOW);
  EXPECT_EQ(live(cases[0].reading, false).sensors_colour, window::GREEN);
}

TEST(MotherboardView, RecordedDesktopSuperIoWithFansAndVoltages) {
  const sensors::SensorSnapshot r = test::hwmon_reading("node_exporter");
  const BoardLive v = board_live({r, {}, false, "System Product Name"});
  EXPECT_EQ(v.sensors, "LEITURA OK");
  // The merged tree lists the Apple SMC first among its board controllers.
  EXPECT_EQ(v.controller, "applesmc");
  EXPECT_EQ(v.fans_colour, window::GREEN);
  // std::stoi throws on text without a leading number. That cannot happen here, because a desktop
  // shows a count or "0", while "SEM RPM" is for notebooks.
  EXPECT_GT(std::stoi(v.fans_active), 0);
  ASSERT_FALSE(v.energy_rows.empty());
  // The table's default unit is volts, so each line ends in " V" unless its value was missing or
  // not finite.
  for (const auto& row : v.energy_rows) {
    EXPECT_TRUE(row.value.ends_with(" V") || row.value == "N/D") << row.sensor << " " << row.value;
  }
  EXPECT_FALSE(v.hardware.empty());
  EXPECT_TRUE(v.meta.starts_with("EC " + v.controller + " · fans " + v.fans_active)) << v.meta;
  EXPECT_TRUE(v.meta.ends_with(" · sensores LEITURA OK")) << v.meta;
}

TEST(MotherboardView, DesktopCmosVoltageAndPlaceholders) {
  const BoardLive v = live(R"({"available": true,
      "hardware": [{"name": "Nuvoton NCT6798D", "type": "SuperIO", "sensor_count": 3}],
      "voltages": [{"name": "+12V", "volts": 12.096, "hardware": "Nuvoton NCT6798D"},
                   {"name": "VBAT", "volts": 3.136, "hardware": "Nuvoton NCT6798D"}]})",
                           false);
  // The "+12V" row comes first but is not a CMOS voltage, so the card passes over it and takes
  // VBAT, rounding 3.136 to 3.14.
  EXPECT_EQ(v.energy, "3.14 V");
  // No fans on a desktop is a plain zero in the muted colour, whereas a notebook shows a yellow
  // "SEM RPM".
  EXPECT_EQ(v.fans_active, "0");
  EXPECT_EQ(v.fans_colour, window::MUTED);
  EXPECT_EQ(v.fans, (std::vector<BoardRow>{{"Nenhuma ventoinha detectada pelo sensor", "—", "—"}}));
  EXPECT_EQ(
      v.temperatures,
      (std::vector<BoardRow>{{"Sem temperatura de placa (EC/Super I/O não exposto)", "—", "—"}}));
  EXPECT_EQ(v.temperature, "N/D");
  EXPECT_EQ(v.energy_rows, (std::vector<BoardRow>{{"+12V", "12.10 V", "Nuvoton NCT6798D"},
                                                  {"VBAT", "3.14 V", "Nuvoton NCT6798D"}}));
  EXPECT_EQ(v.hardware, (std::vector<HardwareLine>{{"Nuvoton NCT6798D", "SuperIO", "3"}}));
  // The controller name has 16 characters, below the cut at 22, so it appears whole in the status
  // line.
  EXPECT_EQ(v.meta, "EC Nuvoton NCT6798D · fans 0 · temp N/D · CMOS 3.14 V · sensores LEITURA OK");

  // Without voltage rows the table falls to its placeholder and the CMOS card to "N/D".
  const BoardLive none = live(R"({"available": true})", false);
  EXPECT_EQ(none.energy_rows,
            (std::vector<BoardRow>{{"Nenhuma tensão de placa detectada", "—", "—"}}));
  EXPECT_EQ(none.energy, "N/D");
}

TEST(MotherboardView, NotebookWithoutBoardRowsThenOnMains) {
  // Available but without rows: each card and table has to show its notebook fallback.
  const BoardLive bare = live(R"({"available": true})", true);
  EXPECT_EQ(bare.sensors, "SEM EC");
  EXPECT_EQ(bare.controller, "EC NÃO EXPOSTO");
  EXPECT_EQ(bare.fans_active, "SEM RPM");
  EXPECT_EQ(bare.fans_colour, window::YELLOW);
  EXPECT_EQ(bare.fans,
            (std::vector<BoardRow>{
                {"82XV: EC não expõe RPM neste modelo (ex. 81JN) — aceitável", "—", "—"}}));
  EXPECT_EQ(bare.energy_rows,
            (std::vector<BoardRow>{
                {"Sem potência/AC ainda — aguarde sensores (CPU/GPU W + fonte)", "—", "—"}}));
  EXPECT_EQ(bare.energy, "N/D");

  sensors::Snapshot mains;
  mains.on_ac_power = true;
  mains.battery_percent = 83;
  // The reading is the same as for bare; only the telemetry differs. Mains state and charge
  // produce energy rows, which count as a reading and lift the status to "LEITURA OK". With no
  // chip label and no vendor, the controller gets the general name "EC / CONTROL".
  const BoardLive plugged = live(R"({"available": true})", true, mains);
  EXPECT_EQ(plugged.sensors, "LEITURA OK");
  EXPECT_EQ(plugged.controller, "EC / CONTROL");
  EXPECT_EQ(plugged.energy, "AC OK");
  bool ac = false, charge = false;
  for (const auto& row : plugged.energy_rows) {
    // The flags accumulate over the rows, so neither their order nor additional rows affect the
    // test.
    ac |= row.sensor == "Fonte AC" && row.value == "Conectada";
    charge |= row.value == "83 %";
  }
  EXPECT_TRUE(ac && charge);

  sensors::Snapshot battery;
  // A false mains state differs from an unset one: false gives "Bateria", while unset gives "N/D",
  // as in bare above.
  battery.on_ac_power = false;
  EXPECT_EQ(live(R"({"available": true})", true, battery).energy, "Bateria");

  sensors::Snapshot powered;
  powered.cpu_package_power_w = 0.0;  // zero: the reading's figure counts
  // Telemetry has a real GPU figure, so 61.7 is used and rounds to 62, while the CPU's 14.2 comes
  // from the reading.
  powered.gpu_power_w = 61.7;
  EXPECT_EQ(live(R"({"available": true, "cpu_package_power_w": 14.2})", true, powered).energy,
            "CPU 14W · GPU 62W");
}

TEST(MotherboardView, NotebookFanPlaceholderNamesTheVendorOrTheBrand) {
  struct Case {
    std::string reading, model, text;
  };
  // The three cases follow the fallback chain. A vendor without ACPI in its name is quoted.
  // "Windows ACPI" is passed over for the maker, whose padding is trimmed. With no maker and a
  // blank model only "EC" is left, which is why that text starts with "EC: EC".
  const std::vector<Case> cases = {
      {R"({"available": true, "oem_source": "Lenovo WMI"})", "82XV",
       "Sem RPM via Lenovo WMI — aceitável · CPU/GPU/SMART OK"},
      {R"({"available": true, "oem_source": "Windows ACPI", "oem_manufacturer": " LENOVO "})",
       "82XV", "LENOVO: EC não expõe RPM neste modelo (ex. 81JN) — aceitável"},
      {R"({"available": true})", "  ", "EC: EC não expõe RPM neste modelo (ex. 81JN) — aceitável"},
  };
  for (const auto& c : cases) {
    const sensors::SensorSnapshot r = reading_of(c.reading);
    // at(0) throws if the table is empty, so a missing placeholder fails the test instead of
    // reading out of bounds.
    EXPECT_EQ(board_live({r, {}, true, c.model}).fans.at(0).sensor, c.text) << c.reading;
  }
}

TEST(MotherboardView, NotebookTemperaturesShowTheHottest) {
  sensors::Snapshot t;
  t.gpu_name = "NVIDIA GeForce RTX 3050";
  const BoardLive v = live(R"({"available": true, "cpu_package_temperature_c": 71.4,
      "all_temperatures": [{"name": "Zona termica ACPI #1", "value": 48.0, "hardware": "ACPI"}]})",
                           true, t);
  // The package temperature of 71.4 beats the 48.0 of the ACPI zone and is shown without decimals.
  EXPECT_EQ(v.temperature, "71°C");
  // The reading lists a single temperature, so a second row can only come from the summary adding
  // the CPU value.
  EXPECT_GE(v.temperatures.size(), 2U);
}

TEST(MotherboardView, ValuesByUnit) {
  struct Case {
    std::optional<double> value;
    std::string unit, text;
  };
  // 0.5 pins the mains threshold as inclusive. 12.25 is exact in binary and therefore a true tie,
  // and the expected "12.2" shows it going to the even digit.
  const std::vector<Case> cases = {
      {1, "AC", "Conectada"},      {0.5, "AC", "Conectada"}, {0, "AC", "Na bateria"},
      {1.2049, "V", "1.20 V"},     {40.4, "%", "40 %"},      {12.25, "W", "12.2 W"},
      {1200.4, "RPM", "1200 RPM"}, {45, "°C", "45 °C"},      {std::nullopt, "V", "N/D"},
  };
  for (const auto& c : cases) EXPECT_EQ(board_value_text(c.value, c.unit), c.text) << c.unit;
}

TEST(MotherboardView, CaptionsFromTheBoardRecord) {
  EXPECT_EQ(revision_caption("3211", "3211"), "Rev. (BIOS)");
  EXPECT_EQ(revision_caption("MS-7C02", "1.A0"), "Cód. placa");
  // "1.0" is too short for a board code and has no letter, so it keeps the general caption.
  EXPECT_EQ(revision_caption("1.0", "F12"), "Revisão");
  EXPECT_EQ(revision_caption("Rev X.0x", "3211"), "Revisão");
  // These two pairs are equal, yet must not read as "Rev. (BIOS)", because empty and "N/D" both
  // mean the field was not read.
  EXPECT_EQ(revision_caption("", ""), "Revisão");
  EXPECT_EQ(revision_caption("N/D", "N/D"), "Revisão");
  EXPECT_EQ(serial_caption("6A3C1E2F-1b2c-11ee-8000-3c7c3f1a2b3c"), "UUID");
  EXPECT_EQ(serial_caption("PF3ABC12"), "Serial");

  const auto laptop = test::recorded_board("baseboard_laptop.json");
  EXPECT_TRUE(board_is_notebook(laptop));
  // The model shown is the board's product code, since the system model is used only when the
  // product is empty.
  EXPECT_EQ(board_meta_text(laptop), "LENOVO · LNVNB161216 · BIOS KZCN35WW");
  EXPECT_FALSE(board_is_notebook(test::recorded_board("baseboard_desktop.json")));
  EXPECT_EQ(board_wording(true).energy_kpi, "Potência");
  EXPECT_EQ(board_wording(false).energy_card, "TENSÕES — CMOS / VBAT / RAILS");
}

}  // namespace
}  // namespace orvo::testpanels
