/*
 * Checks the panel's text helpers without creating a widget. Two tables pair a telemetry fan speed
 * and an optional JSON reading with the expected hint or fan text, so the order in which sources
 * are tried is pinned row by row. The hint table runs twice, once as an ordinary user and once as
 * administrator. The last test changes a single processor record step by step to move its lines
 * from known values to "N/D".
 */
#include "testpanels/cpu_panel_text.h"

#include <gtest/gtest.h>

#include "testpanels/testpanels_test_util.h"

namespace orvo::testpanels {
namespace {

using test::reading_of;

// Openings shared by the ordinary and administrator wordings, so they identify which reason was
// chosen without fixing the advice that follows.
constexpr std::string_view kPawnio = "Temp da CPU precisa do driver PawnIO";
constexpr std::string_view kNotLoaded = "PawnIO esta instalado mas nao carregou";
constexpr std::string_view kNoPackage = "Este notebook nao expoe temperatura de pacote";
constexpr std::string_view kWaiting = "Temperatura da CPU indisponivel. Aguarde o SensorHelper";

TEST(CpuPanelText, MissingTemperatureHintTakesTheFirstRowThatMatches) {
  struct Case {
    const char* what;
    std::optional<double> fan;
    // Kept as optional text so that a row can tell "no reading at all" from a reading with few
    // fields; the two take different branches.
    std::optional<std::string> reading;  // JSON; absent: the reading cannot be had
    std::string state;
    std::string text_start;
  };
  // The last two rows pair a driver problem with a fan that is stopped or unknown, and expect the
  // waiting text: the fan test comes before the driver tests. Swapping those steps in the function
  // would fail here.
  const std::vector<Case> cases = {
      {"driver not installed", 2100.0, R"({"pawnio_installed": false})", "SEM DRIVER",
       std::string(kPawnio)},
      {"hint says missing", 2100.0, R"({"cpu_temperature_hint": "pawnio_missing: x"})",
       "SEM DRIVER", std::string(kPawnio)},
      {"not loaded", 2100.0,
       R"({"pawnio_installed": true, "cpu_temperature_hint": "pawnio_not_loaded: y"})",
       "SEM DRIVER", std::string(kNotLoaded)},
      {"other hint, text after the colon", 2100.0,
       R"({"cpu_temperature_hint": "acpi_only:  Zona ACPI sem pacote  "})", "INATIVA",
       "Zona ACPI sem pacote"},
      {"other hint without a colon", 2100.0, R"({"cpu_temperature_hint": "sem sensor"})", "INATIVA",
       "sem sensor"},
      {"hint with nothing after the colon", 2100.0, R"({"cpu_temperature_hint": "vazio:  "})",
       "INATIVA", std::string(kNoPackage)},
      {"fan, no hint", 2100.0, R"({"pawnio_installed": true})", "INATIVA", std::string(kNoPackage)},
      {"fan, no reading", 2100.0, std::nullopt, "INATIVA", std::string(kNoPackage)},
      {"no fan, driver missing", 0.0, R"({"pawnio_installed": false})", "INATIVA",
       std::string(kWaiting)},
      {"fan unknown", std::nullopt, R"({"cpu_temperature_hint": "pawnio_missing"})", "INATIVA",
       std::string(kWaiting)},
  };
  for (const auto& c : cases) {
    // Stays empty for rows without JSON, which is how the panel passes on a reader that failed.
    std::optional<sensors::SensorSnapshot> reading;
    if (c.reading) reading = reading_of(*c.reading);
    const TemperatureHint h = missing_temperature_hint(c.fan, reading);
    EXPECT_EQ(h.state, c.state) << c.what;
    // Compares only the start, since most rows name an opening; the label and full text are
    // printed to identify a failing row.
    EXPECT_TRUE(h.text.starts_with(c.text_start)) << c.what << ": " << h.text;
  }
  // The texts are whole sentences, not just their openings.
  EXPECT_EQ(missing_temperature_hint(1.0, reading_of(R"({"pawnio_installed": true,
                "cpu_temperature_hint": "pawnio_not_loaded"})"))
                .text,
            "PawnIO esta instalado mas nao carregou. Reinicie o Windows e reabra o Orvo Vantrex "
            "como admin.");
  // Already administrator: no text asks for it.
  for (const auto& c : cases) {
    std::optional<sensors::SensorSnapshot> reading;
    if (c.reading) reading = reading_of(*c.reading);
    // Same inputs with the administrator flag set. The state must not change, because the flag
    // affects the advice and not the diagnosis.
    const TemperatureHint h = missing_temperature_hint(c.fan, reading, true);
    EXPECT_EQ(h.state, c.state) << c.what;
    // Searches the whole text, not just its opening, as the request to reopen as administrator
    // comes near the end.
    EXPECT_EQ(h.text.find("admin"), std::string::npos) << c.what << ": " << h.text;
  }
}

// Rows with both sources show which one wins: telemetry of 900 is ignored when fan rows have
// speeds, while 1234 is used when the rows have none.
TEST(CpuPanelText, FanTextFromTheFirstTwoRowsElseTheTelemetry) {
  struct Case {
    const char* what;
    std::optional<double> fan;
    std::optional<std::string> reading;
    std::string text;
  };
  // The "Chassis" row expects two spaces: the cut to eight keeps the space after the word, and
  // another separates label and number. Its 650.4 also shows rounding to a whole figure.
  const std::vector<Case> cases = {
      {"only the first two rows", 900.0,
       R"({"fans": [{"name": "CPU Fan", "rpm": 2450}, {"name": "GPU Fan", "rpm": 1800},
                    {"name": "System Fan 1", "rpm": 700}]})",
       "CPU 2450 RPM · GPU 1800 RPM"},
      {"a duty reading keeps its unit", std::nullopt,
       R"({"fans": [{"name": "cpu", "value": 40, "_unit": "%"}]})", "CPU 40 %"},
      {"other names cut to eight, nameless rows are Fan", std::nullopt,
       R"({"fans": [{"name": "Chassis Fan 2", "rpm": 650.4}, {"rpm": 1000}]})",
       "Chassis  650 RPM · Fan 1000 RPM"},
      {"rows without a reading are skipped", 1234.0,
       R"({"fans": [{"name": "CPU Fan"}, {"name": "Pump"}]})", "1234 RPM"},
      {"no rows on a Lenovo", std::nullopt, R"({"oem_manufacturer": "LENOVO"})", "sem RPM (EC)"},
      {"no rows elsewhere", std::nullopt, R"({"oem_manufacturer": "Dell Inc."})", "sem RPM"},
      {"no reading, telemetry speed", 1500.0, std::nullopt, "1500 RPM"},
      {"nothing at all", std::nullopt, std::nullopt, "N/D"},
  };
  for (const auto& c : cases) {
    std::optional<sensors::SensorSnapshot> reading;
    if (c.reading) reading = reading_of(*c.reading);
    // Exact comparison, so separators, units and spacing are part of what is checked.
    EXPECT_EQ(cpu_fan_text(c.fan, reading), c.text) << c.what;
  }
}

TEST(CpuPanelText, StaticLinesFromTheProcessorRecord) {
  inventory::CpuInfo cpu;
  // The 48th character is the space after "with a", so the expected line has two spaces before the
  // first dot.
  cpu.name = "Intel(R) Core(TM) i5-8265U CPU @ 1.60GHz with a name far too long to keep";
  cpu.cores = 4;
  cpu.logical = 8;
  cpu.max_clock_mhz = 1992;
  cpu.l2_cache_kb = 1024;
  // 6144 / 1024 gives the 6 MB expected below.
  cpu.l3_cache_kb = 6144;
  EXPECT_EQ(cpu_meta_text(cpu),
            "Intel(R) Core(TM) i5-8265U CPU @ 1.60GHz with a  · 4C/8T · máx 1992 MHz");
  EXPECT_EQ(cpu_cache_text(cpu), "1024 KB / 6 MB");
  // With no L3 size the second half disappears, slash included, and L2 stands alone.
  cpu.l3_cache_kb = 0;
  EXPECT_EQ(cpu_cache_text(cpu), "1024 KB");
  // Both caches are now 0, the one combination that gives "N/D".
  cpu.l2_cache_kb = 0;
  cpu.max_clock_mhz = 0;
  EXPECT_EQ(cpu_cache_text(cpu), "N/D");
  EXPECT_EQ(cpu_max_clock_text(cpu), "N/D");
  // The counts are still 4 and 8, so an unknown clock replaces only its own part of the line.
  EXPECT_TRUE(cpu_meta_text(cpu).ends_with("4C/8T · máx N/D"));
}

}  // namespace
}  // namespace orvo::testpanels
