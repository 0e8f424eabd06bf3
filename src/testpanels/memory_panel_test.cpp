/*
 * Runs the memory panel as a real widget over a fake inventory reader and checks what it shows. A
 * fixture hands the panel a recorded, empty or throwing RAM reader, waits for the read to replace
 * the loading text, and the tests then compare the exported JSON snapshot: status line, figure
 * cards, module table and details. Progress records, summaries, live ticks and profile changes are
 * pushed in directly, so no RAM test has to run. The last test builds the panel through the
 * factory and deletes it while its read is still blocked.
 */
#include "testpanels/memory_panel.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "inventory/system_fallbacks.h"
#include "inventory/system_inventory.h"
#include "sensors/hardware.h"
#include "testing/qt_test_app.h"
#include "testpanels/panel_factory.h"
#include "testpanels/testpanels_test_util.h"

namespace orvo::testpanels {
namespace {

using common::Json;
using inventory::RamSummary;

using orvo::testing::spin_until;

RamSummary recorded_cim_pair() {
  // The first two recorded modules: 16 GB Kingston DDR4 and 8 GB of an unnamed maker, DDR5.
  RamSummary s = inventory::ram_from_cim(
      test::fixture_json("cim/physical_memory.json").get<std::vector<Json>>(),
      test::fixture_json("cim/physical_memory_arrays.json").get<std::vector<Json>>());
  // Shrinking the list leaves the summary's own totals untouched, so they are rewritten to match:
  // 16 + 8 = 24 GB in 2 of 4 slots. Otherwise the figures would disagree with the two rows.
  s.modules.resize(2);
  s.total_gb = 24;
  s.slots_used = 2;
  s.slots_total = 4;
  return s;
}

RamSummary recorded_dmidecode() {
  return inventory::ram_from_dmidecode(
      orvo::testing::slurp(test::kData / "dmidecode/linuxhw_msi-ms7d91_ddr5_desktop.txt"));
}

// Owns what a panel needs to live: the application, a host widget and an inventory facade in which
// only the RAM reader is set. Members initialise in declaration order, so app has to stay above
// host; Qt aborts when a widget is created without an application. The panel gets host as its
// parent, and the tests using this fixture do not delete it themselves.
struct Fixture {
  explicit Fixture(std::function<RamSummary()> ram) {
    window::InventoryReaders r;
    r.ram = std::move(ram);
    inventory = std::make_shared<window::SystemInventoryFacade>(r);
    host.resize(1200, 640);
  }
  // Shows the host before the panel, because a child widget counts as visible only once its
  // ancestors are shown. On return the inventory read has been handed over, so callers can check
  // the panel at once.
  MemoryTestPanel* build(window::SettingsVars* settings = nullptr,
                         std::function<void(const std::string&)> set_profile = {}) {
    auto* p = new MemoryTestPanel(&host, inventory, settings, {}, std::move(set_profile));
    host.show();
    p->resize(host.size());
    p->show();
    // The loading text is the only sign that the read is still pending. If the panel's wording
    // changes without this literal, the wait ends immediately and the tests look at a panel that
    // is not filled yet.
    spin_until([&] { return meta(p) != "Lendo SPD dos módulos…"; });
    return p;
  }
  static std::string meta(MemoryTestPanel* p) {
    return p->export_ui_snapshot()["meta"].get<std::string>();
  }
  QApplication& app = orvo::testing::test_app();  // before any widget
  QWidget host;
  std::shared_ptr<window::SystemInventoryFacade> inventory;
};

std::string colour_of(MemoryTestPanel* p, const std::string& caption) {
  return p->card(caption)->value_colour();
}

TEST(MemoryTestPanel, MixedPairOfRecordedModules) {
  Fixture f(recorded_cim_pair);
  MemoryTestPanel* panel = f.build();
  const Json snap = panel->export_ui_snapshot();
  EXPECT_EQ(snap["panel"], "MEMÓRIA");
  std::vector<std::string> captions;
  // The expected list is not alphabetical, so this pins the order of the cards too; it relies on
  // Json keeping its keys in insertion order.
  for (const auto& [k, v] : snap["kpis"].items()) captions.push_back(k);
  EXPECT_EQ(captions, (std::vector<std::string>{"Instalada", "Em uso", "Módulos", "Cobertura",
                                                "Passes", "Erros"}));
  EXPECT_EQ(snap["kpis"]["Instalada"], "24 GB");
  EXPECT_EQ(snap["kpis"]["Módulos"], "2");
  // No live tick has been delivered yet, so the memory in use still shows its placeholder.
  EXPECT_EQ(snap["kpis"]["Em uso"], "—");
  // The clock is the highest one among the modules: the first runs at 3200 and the second at 2400,
  // giving 3200 MHz. Both types are listed, and the capacities follow the module order.
  EXPECT_EQ(snap["meta"],
            "24 GB · 2/4 slots · DDR4/DDR5 @ 3200 MHz · módulos mistos (fabricante/PN) · "
            "capacidades diferentes (16+8 GB)");
  EXPECT_TRUE(panel->banner_shown());
  EXPECT_FALSE(panel->banner_label()->text().isEmpty());

  const Json& table = snap["trees"]["module_table"];
  EXPECT_EQ(table["columns"],
            Json::parse(R"(["Slot", "Fabricante", "Part Number", "Cap.", "Freq.", "Tipo"])"));
  ASSERT_EQ(table["rows"].size(), 2u);
  // The blank part number stays blank in the row and is ignored by the mixed-modules rule. That
  // leaves one part number but two makers, Kingston and Undefined, which is enough for the
  // warning.
  EXPECT_EQ(table["rows"][1], Json::parse(R"({"Slot": "DIMM2", "Fabricante": "Undefined",
      "Part Number": "", "Cap.": "8 GB", "Freq.": "2400 MHz", "Tipo": "DDR5"})"));
  // The first module fills the details; selecting the second shows it instead.
  EXPECT_EQ(snap["specs"]["detail"]["Slot"], "DIMM1");
  panel->module_table()->topLevelItem(1)->setSelected(true);
  const Json second = panel->export_ui_snapshot()["specs"]["detail"];
  EXPECT_EQ(second["Slot"], "DIMM2");
  EXPECT_EQ(second["Serial"], "N/D");
  // The details print the SPD speed as it stands, while the table row above prefers the configured
  // clock; hence 2666 here and 2400 there for the same module.
  EXPECT_EQ(second["Velocidade SPD"], "2666 MHz");
}

// The counterpart of the mixed pair: with one maker and part number and equal capacities, the
// status line is the plain base text with nothing appended and the banner stays hidden.
TEST(MemoryTestPanel, MatchedRecordedPairHasNoWarnings) {
  Fixture f(recorded_dmidecode);
  MemoryTestPanel* panel = f.build();
  EXPECT_EQ(Fixture::meta(panel), "48 GB · 2/4 slots · DDR5 @ 6800 MHz");
  EXPECT_FALSE(panel->banner_shown());
  EXPECT_EQ(panel->export_ui_snapshot()["kpis"]["Instalada"], "48 GB");
}

// Three ways of having no modules, each with its own wording: a read that returns an empty
// summary, one that only knows the system's total, and one that throws.
TEST(MemoryTestPanel, EmptyOrFailedInventory) {
  Fixture empty([] { return RamSummary{}; });
  MemoryTestPanel* p = empty.build();
  Json snap = p->export_ui_snapshot();
  EXPECT_EQ(snap["meta"], "Total N/D · módulos desconhecidos");
  EXPECT_EQ(snap["kpis"]["Instalada"], "—");
  EXPECT_EQ(snap["kpis"]["Módulos"], "N/D");
  EXPECT_TRUE(snap["trees"]["module_table"]["rows"].empty());
  EXPECT_TRUE(snap["specs"]["detail"].empty());

  // Firmware tables unreadable: the system's total, never "0 GB / 0 módulos".
  Fixture tables([] {
    // 16ull << 30 is 17179869184 bytes, shown as 16 GB. The unsigned long long literal matters,
    // since the same shift on a 32-bit int would overflow.
    return inventory::with_system_total({}, platform::MemoryStatus{.total_bytes = 16ull << 30});
  });
  snap = tables.build()->export_ui_snapshot();
  EXPECT_EQ(snap["kpis"]["Instalada"], "16 GB");
  EXPECT_EQ(snap["kpis"]["Módulos"], "N/D");
  EXPECT_EQ(snap["meta"],
            "16 GB (total do sistema) · módulos desconhecidos — tabelas de memória do firmware "
            "ilegíveis");

  // The explicit return type is required: a lambda that only throws would deduce void and could
  // not be stored as a reader returning RamSummary. The exception's text ends up in the status
  // line.
  Fixture failed([]() -> RamSummary { throw std::runtime_error("acesso negado"); });
  p = failed.build();
  snap = p->export_ui_snapshot();
  EXPECT_EQ(snap["meta"], "SPD indisponível — acesso negado");
  EXPECT_EQ(snap["kpis"]["Instalada"], "—");
  // A dash marks a read that failed, whereas N/D above marks one that finished without finding
  // modules.
  EXPECT_EQ(snap["kpis"]["Módulos"], "—");
  // The counters still work.
  p->apply_ram_progress(Json{{"phase", "running"}, {"coverage_percent", 12.4}});
  EXPECT_EQ(p->export_ui_snapshot()["kpis"]["Cobertura"], "12%");
}

// Feeds one panel a sequence of records, so each step starts from the state the previous one left.
// Reordering or removing a step changes what the later ones must expect.
TEST(MemoryTestPanel, ProgressAndSummaryCountingAndColours) {
  Fixture f(recorded_dmidecode);
  MemoryTestPanel* panel = f.build();
  const std::string base = "48 GB · 2/4 slots · DDR5 @ 6800 MHz";
  struct Step {
    const char* what;
    bool summary;
    Json record;
    std::string coverage, passes, errors;
    std::string_view colour;
    std::string meta;  // empty: unchanged
  };
  const std::string red(window::RED), green(window::GREEN);
  // The error count only climbs within a run: 0, then 1 and 5 from the faults, still 5 after a
  // lower total and malformed input, then 6 from a summary listing six faults, and 6 again after a
  // shorter list. The failure line describes the last fault in the list, prefers its readable
  // offset to the address, and puts a question mark for a missing part. The pattern label is shown
  // without the text after its comma, and 37.6 rounds to 38%.
  const std::vector<Step> steps{
      {"a running record", false,
       Json::parse(
           R"({"phase": "running", "pattern": "walk1", "pattern_label": "Walking ones [bit a bit], longo",
                       "coverage_percent": 37.6, "pass": 2, "passes": 1, "errors": 0})"),
       "38%", "1", "0", window::GREEN, "padrão Walking ones [bit a bit] · " + base},
      {"pass when passes is not a number", false, Json::parse(R"({"passes": "x", "pass": 3.0})"),
       "38%", "3", "0", window::GREEN, ""},
      {"label falls back to the key", false,
       Json::parse(R"({"pattern_label": "", "pattern": "solid"})"), "38%", "3", "0", window::GREEN,
       "padrão solid · " + base},
      {"a fault counts one", false, Json::parse(R"({"phase": "fault", "errors": 1})"), "38%", "3",
       "1", window::RED, ""},
      {"a fault, then its worker's total", false, Json::parse(R"({"phase": "fault", "errors": 5})"),
       "38%", "3", "5", window::RED, ""},
      {"a lower total leaves the count", false, Json::parse(R"({"phase": "running", "errors": 0})"),
       "38%", "3", "5", window::RED, ""},
      {"wrong types change nothing", false,
       Json::parse(R"({"coverage_percent": "90", "errors": 9.5, "phase": 3, "pattern": 7})"), "38%",
       "3", "5", window::RED, ""},
      {"not a record", false, Json::array({1, 2}), "38%", "3", "5", window::RED, ""},
      {"a summary with more faults", true,
       Json::parse(R"({"ok": false, "coverage_percent": 100.0, "passes": 4, "faults": [
          {"pattern": "walk1", "address": "0x00001000"}, {}, {}, {}, {},
          {"pattern": "", "offset_readable": "4096 B · 0.004 MB · addr 0x00001000",
           "address": "0x00001000"}]})"),
       "100%", "4", "6", window::RED, "FALHA ? @ 4096 B · 0.004 MB · addr 0x00001000"},
      {"a summary with fewer faults keeps the count", true,
       Json::parse(R"({"faults": [{"pattern": "solid"}]})"), "100%", "4", "6", window::RED,
       "FALHA solid @ ?"},
  };
  for (const auto& s : steps) {
    // Read before the record is applied, so a step with an empty meta can prove that the status
    // line did not move.
    const std::string before = Fixture::meta(panel);
    if (s.summary) {
      panel->apply_ram_summary(s.record);
    } else {
      panel->apply_ram_progress(s.record);
    }
    const Json k = panel->export_ui_snapshot()["kpis"];
    EXPECT_EQ(k["Cobertura"], s.coverage) << s.what;
    EXPECT_EQ(k["Passes"], s.passes) << s.what;
    EXPECT_EQ(k["Erros"], s.errors) << s.what;
    EXPECT_EQ(colour_of(panel, "Erros"), std::string(s.colour)) << s.what;
    EXPECT_EQ(Fixture::meta(panel), s.meta.empty() ? before : s.meta) << s.what;
  }

  // The typed records go the same way.
  engines::RamProgress typed;
  // Only the phase is set. The count stood at 6 after the last summary, and a fault that brings no
  // higher total adds one, giving 7.
  typed.phase = "fault";
  panel->apply_ram_progress(typed);
  EXPECT_EQ(panel->ram_errors(), 7);

  // A new run: counters back, the status line and the memory in use stay.
  sensors::Snapshot tick;
  // Chosen to show the rounding: 19.96 becomes 20.0 GB and 41.6 becomes 42%. The tick also
  // replaces the failure text left in the status line by the last summary.
  tick.memory_percent = 41.6;
  tick.memory_used_gb = 19.96;
  panel->update_live(tick, nullptr);
  EXPECT_EQ(Fixture::meta(panel), "em uso 20.0 GB (42%) · " + base);
  panel->clear_runtime();
  const Json k = panel->export_ui_snapshot()["kpis"];
  EXPECT_EQ(k["Cobertura"], "—");
  EXPECT_EQ(k["Passes"], "0");
  EXPECT_EQ(k["Erros"], "0");
  EXPECT_EQ(colour_of(panel, "Erros"), green);
  EXPECT_EQ(k["Em uso"], "20.0 GB");
  EXPECT_EQ(Fixture::meta(panel), "em uso 20.0 GB (42%) · " + base);
  EXPECT_TRUE(panel->usage_chart()->series().waiting());
  // One fault now gives 1 rather than 8, which proves that the counter itself was reset and not
  // just the text on the card.
  panel->apply_ram_progress(Json{{"phase", "fault"}});
  EXPECT_EQ(panel->ram_errors(), 1);
  EXPECT_EQ(colour_of(panel, "Erros"), red);
}

TEST(MemoryTestPanel, ChipsFollowTheWindowsProfileSetting) {
  Fixture f(recorded_dmidecode);
  window::SettingsVars vars(4);
  vars.ram_profile_var.set("hunt");
  // Declared ahead of build because the callback captures it by reference. It is assigned only
  // when build returns, so the callback must not run while the panel is being constructed.
  MemoryTestPanel* panel = nullptr;
  // As the window's switch does: the setting, then the chips.
  panel = f.build(&vars, [&](const std::string& key) {
    vars.ram_profile_var.set(key);
    panel->refresh_profile(key);
  });
  EXPECT_EQ(panel->active_profile(), "hunt");
  EXPECT_EQ(panel->chips()->chip("hunt")->property("kitBackground").toString().toStdString(),
            window::tint(panel->accent(), 0.18));
  // sendEvent delivers the press synchronously and does not take ownership, so the event can live
  // on the stack and the checks can follow without turning the event loop.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(panel->chips()->chip("quick"), &press);
  EXPECT_EQ(vars.ram_profile_var.get(), "quick");
  EXPECT_EQ(panel->active_profile(), "quick");
  // An unknown key leaves the active chip where it was, yet the summary text passed with it is
  // still shown.
  panel->show_profile("nonsense", std::string("resumo"));
  EXPECT_EQ(panel->active_profile(), "quick");
  EXPECT_EQ(panel->chips()->summary()->text().toStdString(), "resumo");
  EXPECT_EQ(panel->free_button()->text().toStdString(), " Liberar memória  ");
}

// Holds the inventory reader inside its call, deletes the panel, then lets the reader finish. The
// two flags are atomic because the reader runs on another thread; on this one it would wait
// forever for a release that comes later.
TEST(MemoryTestPanel, FactoryBuildsItAndALateInventoryIsDropped) {
  // Called for its effect: the application has to exist before the host widget below.
  QApplication& app = orvo::testing::test_app();
  (void)app;
  QWidget host;
  window::InventoryReaders r;
  std::atomic<bool> release{false};
  std::atomic<bool> reading{false};
  r.ram = [&] {
    reading = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return RamSummary{};
  };
  window::PanelContext context;
  context.host = &host;
  context.inventory = std::make_shared<window::SystemInventoryFacade>(r);
  window::BaseTestPanel* panel = create_panel("MEMÓRIA", context);
  ASSERT_NE(dynamic_cast<MemoryTestPanel*>(panel), nullptr);
  // Waits until the reader has really been entered; deleting earlier could miss the case under
  // test, a result that arrives after the panel is gone.
  spin_until([&] { return reading.load(); });
  delete panel;
  // Has to follow the delete, so that the result is late for certain. The wait below uses a
  // condition that never holds, which gives the hand-back its full time to arrive.
  release = true;
  // The read's hand-back finds no panel and does nothing.
  spin_until([] { return false; }, 200);
}

}  // namespace
}  // namespace orvo::testpanels
