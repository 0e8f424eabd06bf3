/*
 * Checks the memory panel's text functions on plain values, with no widget or application
 * involved. Hand-built modules cover the clock, type and mixed-module rules case by case, while
 * recorded firmware data checks the row and detail formatting of realistic modules. Each table
 * entry carries a description that is printed when its check fails.
 */
#include "testpanels/memory_panel_text.h"

#include <gtest/gtest.h>

#include "testpanels/testpanels_test_util.h"

namespace orvo::testpanels {
namespace {

using inventory::RamModule;
using inventory::RamSummary;

// The SPD speed comes before the configured clock, two ints that are easy to swap: (…, 3200, 2666)
// is a module rated for 3200 that runs at 2666.
RamModule module(std::string maker, std::string part, double gb, int spd, int cfg,
                 std::string type = "DDR4") {
  RamModule m;
  m.slot = "DIMM";
  m.manufacturer = std::move(maker);
  m.part_number = std::move(part);
  m.capacity_gb = gb;
  m.speed_mhz = spd;
  m.configured_mhz = cfg;
  m.memory_type = std::move(type);
  return m;
}

TEST(MemoryPanelText, SummaryTextsFromTheModules) {
  struct Case {
    const char* what;
    std::vector<RamModule> modules;
    std::string freq, type;
  };
  // In the first case the effective clocks are 2666 and 3000, so 3000 wins although both SPD
  // speeds are 3200. In the second, the module with neither clock is skipped and does not pull the
  // result down to 0.
  const std::vector<Case> cases{
      {"configured clock wins",
       {module("A", "X", 8, 3200, 2666), module("A", "X", 8, 3200, 3000)},
       "3000 MHz",
       "DDR4"},
      {"SPD speed stands in for a configured 0",
       {module("A", "X", 8, 2666, 0), module("A", "X", 8, 0, 0)},
       "2666 MHz",
       "DDR4"},
      {"no clock at all", {module("A", "X", 8, 0, 0)}, "N/D", "DDR4"},
      {"types sorted, unknown ones left out",
       {module("A", "X", 8, 0, 0, "DDR5"), module("A", "X", 8, 0, 0, "N/D"),
        module("A", "X", 8, 0, 0, ""), module("A", "X", 8, 0, 0, "DDR4"),
        module("A", "X", 8, 0, 0, "DDR5")},
       "N/D",
       "DDR4/DDR5"},
      {"no module", {}, "N/D", "N/D"},
  };
  for (const auto& c : cases) {
    RamSummary s;
    s.modules = c.modules;
    const RamTexts t = ram_texts(s);
    EXPECT_EQ(t.freq, c.freq) << c.what;
    EXPECT_EQ(t.type, c.type) << c.what;
  }

  // An inventory without modules overwrites the placeholders with 0/0 and N/D, while a default
  // RamTexts, as it stands before any read, still shows them.
  RamSummary empty;
  EXPECT_EQ(ram_meta_base(ram_texts(empty)), "0 GB · 0/0 slots · N/D @ N/D");
  EXPECT_EQ(ram_meta_base(RamTexts{}), "0 GB · —/— slots · … @ …");
}

TEST(MemoryPanelText, MixedModulesRule) {
  struct Case {
    const char* what;
    std::vector<RamModule> modules;
    bool mixed;
  };
  // N/D counts as a maker here, unlike in the type summary, where it is dropped. The accent case
  // needs upper-casing that goes beyond ASCII: otherwise ó and Ó would make two makers out of one.
  const std::vector<Case> cases{
      {"one make and part, case and blanks aside",
       {module("Kingston", "KF432C16BB/16", 8, 0, 0),
        module(" kingston", "kf432c16bb/16  ", 8, 0, 0)},
       false},
      {"an unknown maker is a name of its own",
       {module("N/D", "KF432C16BB/16", 8, 0, 0), module("Kingston", "KF432C16BB/16", 8, 0, 0)},
       true},
      {"two part numbers", {module("A", "X1", 8, 0, 0), module("A", "X2", 8, 0, 0)}, true},
      {"empty names are left out", {module("", "", 8, 0, 0), module("A", "X", 8, 0, 0)}, false},
      {"Portuguese accents case-map",
       {module("Memória", "X", 8, 0, 0), module("MEMÓRIA", "X", 8, 0, 0)},
       false},
      {"one module", {module("A", "X", 8, 0, 0)}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(mixed_modules(c.modules), c.mixed) << c.what;
}

TEST(MemoryPanelText, RowAndDetailsOfARecordedModule) {
  const RamSummary ram = inventory::ram_from_cim(
      test::fixture_json("cim/physical_memory.json").get<std::vector<common::Json>>(),
      test::fixture_json("cim/physical_memory_arrays.json").get<std::vector<common::Json>>());
  // Stops the test here if the recording is too short, because modules 0 to 2 are indexed below.
  ASSERT_GE(ram.modules.size(), 3u);
  EXPECT_EQ(module_row(ram.modules[0]),
            (std::vector<std::string>{"DIMM1", "Kingston", "KF432C16BB/16", "16 GB", "3200 MHz",
                                      "DDR4"}));
  // Configured 2400 below an SPD speed of 2666: the table shows the clock it runs at.
  EXPECT_EQ(module_row(ram.modules[1])[4], "2400 MHz");
  // Neither clock known: 0 in the table.
  EXPECT_EQ(module_row(ram.modules[2])[4], "0 MHz");

  std::vector<std::string> shown;
  for (const auto& r : module_detail_rows(ram.modules[0]))
    shown.push_back(r.caption + "=" + r.value);
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "Slot=DIMM1", "Banco=P0 CHANNEL A", "Fabricante=Kingston",
                       "Part Number=KF432C16BB/16", "Serial=1A2B3C4D", "Capacidade=16.00 GB",
                       "Velocidade SPD=3200 MHz", "Freq. configurada=3200 MHz", "Form factor=DIMM",
                       "Tipo=DDR4", "Tensão=1350 mV", "Largura de dados=64 bit"}));
  // The indexes are positions in the detail list, so inserting a row ahead of them in
  // module_detail_rows shifts what is checked here.
  const auto unknown = module_detail_rows(ram.modules[2]);
  EXPECT_EQ(unknown[4].value, "N/D");   // serial
  EXPECT_EQ(unknown[10].value, "N/D");  // voltage 0
  // A copy of a complete module with only its serial blanked, so the N/D can come from nothing but
  // the empty string.
  RamModule blank = ram.modules[0];
  blank.serial = "";
  EXPECT_EQ(module_detail_rows(blank)[4].value, "N/D");
}

TEST(MemoryPanelText, FreeMemoryAsTheListStoresIt) {
  // 7.4251 lies above the midpoint 7.425 and so rounds up to 7.43; whole numbers keep one decimal.
  const std::vector<std::pair<double, std::string>> cases{
      {7.42, "7.42"}, {7.4, "7.4"}, {12.0, "12.0"}, {7.4251, "7.43"}, {0.0, "0.0"}};
  for (const auto& [gb, text] : cases) EXPECT_EQ(stored_gb_text(gb), text) << gb;
}

}  // namespace
}  // namespace orvo::testpanels
