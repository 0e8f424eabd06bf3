/*
 * Drives the GPU panel through its public appliers and reads the result back from its labels,
 * tables and exported snapshot. Each test builds its own Fixture, whose fake inventory supplies
 * the graphics card, then feeds records or bare texts as a run would. Expected texts are the
 * Portuguese ones on screen, so a change of wording, rounding or cut length in the panel shows up
 * here. The last test replaces the handmade records with a GPU worker on its own thread, whose
 * queued messages are applied on the test's thread because widgets may be touched only there.
 */
#include "testpanels/gpu_panel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <thread>

#include "engines/gpu_worker.h"
#include "inventory/gpu_bus_width.h"
#include "platform/opencl.h"
#include "sensors/hardware.h"
#include "testing/qt_test_app.h"
#include "testing/test_util.h"
#include "testpanels/testing/gpu_feed.h"
#include "testpanels/testpanels_test_util.h"
#include "window/kit/palette.h"

namespace orvo::testpanels {
namespace {

using common::Json;

// The driver text is longer than the 22 characters the panel shows, so the specs test can check
// the cut. Only the memory and the bus width vary, since these two decide the region rows.
inventory::GpuInfo card(double vram_mb, int bus_width) {
  inventory::GpuInfo g;
  g.name = "NVIDIA GeForce RTX 3070";
  g.driver = "31.0.15.5222 (NVIDIA 552.22) beta";
  g.vram_mb = vram_mb;
  g.bus_width = bus_width;
  g.opencl_version = "OpenCL 3.0 CUDA";
  return g;
}

// Supplies what a panel needs to exist: the application, a parent window and an inventory whose
// readers return at once. All but the GPU reader give default records, so no test depends on the
// machine it runs on.
struct Fixture {
  explicit Fixture(inventory::GpuInfo gpu = card(8192, 256)) {
    host.resize(1200, 700);
    window::InventoryReaders r;
    r.cpu = [] { return inventory::CpuInfo{}; };
    r.ram = [] { return inventory::RamSummary{}; };
    r.gpu = [gpu] { return gpu; };
    r.motherboard = [] { return inventory::MotherboardInfo{}; };
    inventory = std::make_shared<window::SystemInventoryFacade>(r);
  }
  // The host owns the panel as its Qt parent, so the returned pointer is good for as long as the
  // Fixture and must not be deleted. The host has no layout, which is why the panel is sized by
  // hand.
  GpuTestPanel* build(window::SettingsVars* settings = nullptr,
                      std::function<void(const std::string&)> set_profile = {},
                      std::function<void()> ensure = {}) {
    auto* p =
        new GpuTestPanel(&host, *inventory, settings, std::move(set_profile), std::move(ensure));
    host.show();
    p->resize(host.size());
    p->show();
    return p;
  }
  // Must stay above host: members are initialised in order of declaration, and Qt aborts when a
  // QWidget is made before the QApplication.
  QApplication& app = orvo::testing::test_app();
  QWidget host;
  std::shared_ptr<window::SystemInventoryFacade> inventory;
};

std::string text(const QLabel* l) { return l->text().toStdString(); }
// Looks in the style sheet text, not in the rendered colour, so it relies on the panel writing
// exactly "color: ", the value and a semicolon. The semicolon keeps a value from matching as the
// start of a longer one.
bool coloured(const QLabel* l, std::string_view colour) {
  return l->styleSheet().contains(QString::fromUtf8("color: " + std::string(colour) + ";"));
}
// The row must exist, as topLevelItem gives null past the end; callers compare the row count first
// or have just added the row.
std::vector<std::string> row(const QTreeWidget* t, int i) {
  std::vector<std::string> out;
  const QTreeWidgetItem* item = t->topLevelItem(i);
  for (int c = 0; c < t->columnCount(); ++c) out.push_back(item->text(c).toStdString());
  return out;
}
std::string kpi(const GpuTestPanel* p, const std::string& caption) {
  return p->export_ui_snapshot()["kpis"][caption].get<std::string>();
}

// One region stands for 32 bits of bus, so 256 / 32 gives 8 rows, with letters A to D each used
// twice and the last digit alternating 1 and 0. With no VRAM reported there is nothing to divide:
// the bus is still shown, with 0 regions and an empty table.
TEST(GpuTestPanel, RegionRowsFollowTheBusAndTheVram) {
  struct Case {
    inventory::GpuInfo gpu;
    std::string vram, bus;
    std::vector<std::string> labels;
  };
  const std::vector<Case> cases = {
      {card(8192, 256),
       "8.0 GB",
       "256-bit · 8 faixas",
       {"R00_A1", "R01_A0", "R02_B1", "R03_B0", "R04_C1", "R05_C0", "R06_D1", "R07_D0"}},
      {card(0, 128), "N/D", "128-bit · 0 faixas", {}},
  };
  for (const auto& c : cases) {
    Fixture f(c.gpu);
    GpuTestPanel* p = f.build();
    const Json specs = p->export_ui_snapshot()["specs"]["specs"];
    EXPECT_EQ(specs["VRAM"], c.vram);
    EXPECT_EQ(specs["Barramento"], c.bus);
    EXPECT_EQ(specs["Driver"], "31.0.15.5222 (NVIDIA 5");  // 22 characters
    // A fatal check, so the loop below never asks row() for a line the table does not have.
    ASSERT_EQ(p->mats_grid()->topLevelItemCount(), static_cast<int>(c.labels.size()));
    for (std::size_t i = 0; i < c.labels.size(); ++i) {
      EXPECT_EQ(row(p->mats_grid(), static_cast<int>(i)),
                (std::vector<std::string>{c.labels[i], "—", "—", "—", "AGUARDANDO"}));
    }
  }
}

// The expected width comes from the same estimator, so this checks that the panel falls back to it
// for a width of 0, not which width it picks. The check above zero matters, since a zero estimate
// would leave nothing to tell the fallback from no fallback.
TEST(GpuTestPanel, AnUnreportedBusWidthIsEstimated) {
  Fixture f(card(8192, 0));
  GpuTestPanel* p = f.build();
  const int bus = inventory::estimate_bus_width("NVIDIA GeForce RTX 3070", 8192.0);
  ASSERT_GT(bus, 0);
  EXPECT_EQ(p->export_ui_snapshot()["specs"]["specs"]["Barramento"],
            std::to_string(bus) + "-bit · " + std::to_string(bus / 32) + " faixas");
}

TEST(GpuTestPanel, EngineStatusAliasesColoursAndCut) {
  struct Case {
    std::string engine, status, detail, key, cell;
    std::string_view colour;
  };
  // Engine names match whatever their case and surrounding blanks, and both Direct3D spellings
  // land in the dx12 cell. A blank status counts as none and shows the faint dash. The last case
  // shows the cell's limit: after the two-space indent, 28 characters are kept, which ends the
  // text at "demais".
  const std::vector<Case> cases = {
      {"Direct3D12", "OK", "7680 MB", "dx12", "  OK · 7680 MB", window::GREEN},
      {" D3D12 ", "passou", "", "dx12", "  passou", window::GREEN},
      {"vulkan", "FALHA", "", "vulkan", "  FALHA", window::RED},
      {"OpenCL", "executando…", "", "opencl", "  executando…", window::BLUE},
      {"opencl", "  ", "", "opencl", "  —", window::FAINT},
      {"vulkan", "OK", "um detalhe longo demais para a célula", "vulkan",
       "  OK · um detalhe longo demais", window::GREEN},
  };
  for (const auto& c : cases) {
    Fixture f;
    GpuTestPanel* p = f.build();
    p->set_engine_status(c.engine, c.status, c.detail);
    EXPECT_EQ(text(p->engine_cell(c.key)), c.cell) << c.engine;
    EXPECT_TRUE(coloured(p->engine_cell(c.key), c.colour)) << c.engine;
    // The map must hold the whole text even where the cell cuts it, so the expected value is
    // rebuilt from the status and detail. Dropping the first two characters removes the cell's
    // indent before the comparison with the dash.
    EXPECT_EQ(p->engine_statuses().at(c.key),
              c.cell.substr(2) == "—"
                  ? "—"
                  : common::trim(c.status) + (c.detail.empty() ? "" : " · " + c.detail));
  }
  Fixture f;
  // Comparing the whole map proves both that an unknown engine changes no status and that it adds
  // no key.
  GpuTestPanel* p = f.build();
  const auto before = p->engine_statuses();
  p->set_engine_status("Metal", "OK", "");
  EXPECT_EQ(p->engine_statuses(), before);
}

TEST(GpuTestPanel, PhasesMatchTheBarByKeyLabelOrText) {
  struct Case {
    Json update;
    std::optional<std::size_t> painted;
    std::string label;
  };
  // The segment and the label are settled separately. A known key such as "vram" paints position 1
  // and borrows that phase's own label; an unknown text paints nothing but is still shown; an
  // empty one reads "Em andamento". In a record, a given label is shown as it came while the phase
  // picks the segment, and a stage holding only display text, like the Hold one, is still matched
  // to position 6.
  const std::vector<Case> cases = {
      {"vram", 1, "Alocando pool VRAM"},
      {"mats", 5, "Varredura VRAM"},
      {"xyz", std::nullopt, "xyz"},
      {"", std::nullopt, "Em andamento"},
      {Json{{"stage", "Hold VRAM claro · 5 min"}}, 6, "Hold VRAM claro · 5 min"},
      {Json{{"phase", "mats"}, {"label", "Varredura MATS ciclo 2"}, {"round", 2}}, 5,
       "Varredura MATS ciclo 2"},
      {Json{{"phase", "compute_pcie"}}, 2, "Suite compute / PCIe"},
  };
  for (const auto& c : cases) {
    Fixture f;
    GpuTestPanel* p = f.build();
    p->set_gpu_phase(c.update);
    EXPECT_EQ(p->painted_phase(), c.painted) << c.update.dump();
    EXPECT_EQ(text(p->phase_label()), c.label) << c.update.dump();
  }
}

TEST(GpuTestPanel, PhaseDetailAndRound) {
  Fixture f;
  GpuTestPanel* p = f.build();
  p->set_gpu_phase(engines::GpuPhaseUpdate{"mats", "Varredura", "2 padrões · seed 76", 3});
  EXPECT_EQ(text(p->phase_detail()), "2 padrões · seed 76");
  EXPECT_EQ(kpi(p, "Rodada VRAM"), "3");
  EXPECT_EQ(p->mats_rounds(), 3);
  // A round that is not a number goes to the card as text but leaves the count at 3. The detail
  // comes from message when there is no detail key, and the label from the phase when the record
  // brings none.
  p->set_gpu_phase(Json{{"phase", "mats"}, {"round_index", "beta"}, {"message", "m"}});
  EXPECT_EQ(kpi(p, "Rodada VRAM"), "beta");
  EXPECT_EQ(p->mats_rounds(), 3);
  EXPECT_EQ(text(p->phase_detail()), "m");
  EXPECT_EQ(text(p->phase_label()), "Varredura VRAM");
  p->set_gpu_phase(Json::array({1, 2}));  // not a record: nothing changes
  EXPECT_EQ(text(p->phase_label()), "Varredura VRAM");
  EXPECT_EQ(text(p->phase_detail()), "m");
}

TEST(GpuTestPanel, AllocationCardsCoverageAndOpenClCell) {
  Fixture f;
  GpuTestPanel* p = f.build();
  // The record has no coverage and no tested amount, so both are derived: 7680 / 8192 is 93.75%,
  // shown as 94%, and tested follows the 7680 MB allocated, or 7.50 GB. The OpenCL cell had no
  // status yet, so the allocation itself marks it OK, with one decimal.
  p->set_gpu_allocation(Json{{"allocated_mb", 7680},
                             {"target_mb", 8192},
                             {"buffer_count", 4},
                             {"free_at_start_mb", 7900},
                             {"reduction_reason", "limite do driver"}});
  EXPECT_EQ(kpi(p, "Cobertura"), "94%");
  EXPECT_EQ(kpi(p, "Alocado"), "7.50 GB");
  EXPECT_EQ(kpi(p, "Testado"), "7.50 GB");
  EXPECT_EQ(kpi(p, "Buffers"), "4");
  EXPECT_EQ(text(p->engine_cell("opencl")), "  OK · 7.5 GB");
  EXPECT_EQ(text(p->phase_detail()), "meta 8.00 GB · livre início 7900 MB · limite do driver");
  EXPECT_EQ(p->export_ui_snapshot()["meta"],
            "VRAM driver — · rodada 0 · buffers 4 · limitação NORMAL");

  // The worker's own percentage wins; an OpenCL status that already passed stays.
  p->set_engine_status("opencl", "OK", "pool");
  // Here the tested amount is given, so it no longer follows the allocation: 1024 MB reads 1.00 GB
  // beside 2.00 GB allocated. A free figure of 0 counts as unreported, which leaves only the
  // target in the phase detail.
  p->set_gpu_allocation(engines::VramAllocation{.allocated_mb = 2048,
                                                .free_at_start_mb = std::optional<std::int64_t>(0),
                                                .target_mb = 4096,
                                                .coverage_of_target_pct = 50.4,
                                                .tested_mb = 1024});
  EXPECT_EQ(kpi(p, "Cobertura"), "50%");
  EXPECT_EQ(kpi(p, "Testado"), "1.00 GB");
  EXPECT_EQ(text(p->engine_cell("opencl")), "  OK · pool");
  EXPECT_EQ(text(p->phase_detail()), "meta 4.00 GB");

  p->set_gpu_allocation(Json("7680"));  // not a record
  EXPECT_EQ(kpi(p, "Alocado"), "2.00 GB");
}

TEST(GpuTestPanel, RoundsRowsTotalsAndPortugueseKeys) {
  Fixture f;
  GpuTestPanel* p = f.build();
  struct Case {
    Json round;
    std::vector<std::string> cells;
    std::string total;
  };
  // All cases go to one panel, so the totals build up: 0, then 3, still 3 for an error count that
  // is not a number, then 4. A round without a number takes its place in the order of arrival, so
  // the last row is 4 although the one before it called itself 7. The pattern is cut at 20
  // characters, a coverage in words passes through, and a given status replaces the OK or FALHA
  // drawn from the errors.
  const std::vector<Case> cases = {
      {Json{{"round", 1}, {"pattern", "solid, checker"}, {"coverage", 25.0}, {"errors", 0}},
       {"1", "solid, checker", "25%", "0", "OK"},
       "0"},
      {Json{{"padrao", "march"}, {"cobertura", 30}, {"erros", 3}},
       {"2", "march", "30%", "3", "FALHA"},
       "3"},
      {Json{{"round", 7}, {"pattern", "x"}, {"errors", "x"}}, {"7", "x", "—", "0", "OK"}, "3"},
      {Json{{"pattern", "a very long pattern list here"},
            {"cobertura", "parcial"},
            {"errors", 1},
            {"status", "REPETIR"}},
       {"4", "a very long pattern ", "parcial", "1", "REPETIR"},
       "4"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    p->append_mats_round(cases[i].round);
    EXPECT_EQ(row(p->rounds_tree(), static_cast<int>(i)), cases[i].cells) << i;
    EXPECT_EQ(kpi(p, "Erros VRAM"), cases[i].total) << i;
  }
  EXPECT_EQ(p->rounds_tree()->topLevelItem(1)->foreground(0).color(), QColor(window::RED.data()));
  // The card follows the four rounds appended, not the highest number reported, which was 7.
  EXPECT_EQ(kpi(p, "Rodada VRAM"), "4");
  p->append_mats_round(Json("round"));  // not a record
  EXPECT_EQ(p->rounds_tree()->topLevelItemCount(), 4);
}

// A failed cycle with one fault, in the second of two partitions. The flag decides which running
// total the fault joins, and the cycle number goes into the short report so a test can tell whose
// report is on screen.
engines::MatsCycle cycle(int n, bool intermittent) {
  engines::MatsCycle c;
  c.cycle = n;
  c.passed = false;
  c.tested_mb = 512;
  c.allocation.allocated_mb = 6144;
  c.allocation.target_mb = 8192;
  c.faults.push_back({.region = "R02_B1", .pattern = "checker", .intermittent = intermittent});
  c.partitions.push_back({.label = "R00_A1"});
  c.partitions.push_back({.label = "R02_B1", .read_errors = 1});
  c.report_txt = "relatório";
  c.nanoreport_txt = "CYCLE=" + std::to_string(n);
  return c;
}

TEST(GpuTestPanel, ScanCyclesFillRegionsTotalsAndReport) {
  Fixture f;
  GpuTestPanel* p = f.build();
  p->set_mats_report(cycle(1, false));
  EXPECT_EQ(text(p->phase_label()), "Varredura ciclo 1: erros detectados · repro 1 / interm 0");
  p->set_mats_report(cycle(2, true));
  // The fault totals add up over cycles: the first cycle's repeatable fault is still counted when
  // the second brings an intermittent one.
  EXPECT_EQ(text(p->phase_label()), "Varredura ciclo 2: erros detectados · repro 1 / interm 1");
  EXPECT_EQ(p->painted_phase(), 5U);
  // The cycle's own partitions replace the 8 rows built from the card, so the table now has 2.
  ASSERT_EQ(p->mats_grid()->topLevelItemCount(), 2);
  EXPECT_EQ(row(p->mats_grid(), 0), (std::vector<std::string>{"R00_A1", "0", "0", "0", "OK"}));
  EXPECT_EQ(row(p->mats_grid(), 1), (std::vector<std::string>{"R02_B1", "1", "0", "0", "FALHA"}));
  EXPECT_EQ(kpi(p, "Alocado"), "6.00 GB");
  EXPECT_EQ(kpi(p, "Testado"), "0.50 GB");
  // The report view holds the latest cycle only, the short report first and the long one after the
  // divider; text left from cycle 1 would fail this comparison.
  EXPECT_EQ(p->report_view()->toPlainText().toStdString(),
            "CYCLE=2\n\n--- report.txt ---\n\nrelatório");
  EXPECT_TRUE(p->report_view()->isReadOnly());

  // A partition count that is not a whole number zeroes the row; no cycle number, a pass.
  p->set_mats_report(
      Json{{"passed", true}, {"partitions", Json::array({Json{{"read", "x"}, {"write", 2}}})}});
  EXPECT_EQ(row(p->mats_grid(), 0), (std::vector<std::string>{"?", "0", "0", "0", "OK"}));
  // A cycle that passes adds no faults but does not reset the totals either, so both stay at 1.
  EXPECT_EQ(text(p->phase_label()), "Varredura VRAM: OK · repro 1 / interm 1");
}

TEST(GpuTestPanel, LiveFiguresAndThrottleText) {
  struct Case {
    std::optional<std::string> reasons;
    std::string shown;
  };
  // An absent and an empty reason both read as NORMAL. Other reasons are put in capitals and cut
  // at 16 characters, which ends the last one inside "THERMAL".
  const std::vector<Case> cases = {
      {std::nullopt, "NORMAL"},
      {"", "NORMAL"},
      {"Power Cap", "POWER CAP"},
      {"Power Cap/Thermal Slowdown", "POWER CAP/THERMA"},
  };
  for (const auto& c : cases) {
    Fixture f;
    GpuTestPanel* p = f.build();
    sensors::Snapshot s;
    s.gpu_percent = 97.6;
    s.gpu_memory_percent = 71.2;
    s.gpu_temperature_c = 74.5;
    s.gpu_throttle_reasons = c.reasons;
    p->update_live(s, nullptr);
    EXPECT_EQ(kpi(p, "Limitação"), c.shown);
    EXPECT_EQ(kpi(p, "GPU"), "98%");
    EXPECT_EQ(kpi(p, "VRAM driver"), "71%");
    EXPECT_EQ(kpi(p, "Temperatura"), "74°C");  // half to even, as the program writes figures
    EXPECT_EQ(kpi(p, "Potência"), "N/D");
    EXPECT_EQ(kpi(p, "Clock"), "N/D");
    EXPECT_EQ(p->export_ui_snapshot()["meta"],
              "VRAM driver 71% · rodada 0 · buffers — · limitação " + c.shown);
  }
}

TEST(GpuTestPanel, ClearRuntimeKeepsRegionsAndReport) {
  Fixture f;
  GpuTestPanel* p = f.build();
  p->set_gpu_allocation(Json{{"allocated_mb", 1024}, {"buffer_count", 2}});
  p->set_mats_report(cycle(1, false));
  p->append_mats_round(Json{{"round", 1}, {"errors", 1}});
  // Paints a segment just before the clearing, so the check for no painted phase cannot pass
  // merely because nothing was ever painted.
  p->set_gpu_phase("hold");
  p->clear_runtime();
  EXPECT_EQ(p->rounds_tree()->topLevelItemCount(), 0);
  EXPECT_EQ(row(p->mats_grid(), 1), (std::vector<std::string>{"R02_B1", "1", "0", "0", "FALHA"}));
  EXPECT_FALSE(p->report_view()->toPlainText().isEmpty());
  EXPECT_EQ(text(p->engine_cell("opencl")), "  —");
  EXPECT_EQ(p->engine_statuses().at("opencl"), "—");
  EXPECT_EQ(p->painted_phase(), std::nullopt);
  EXPECT_EQ(text(p->phase_label()), "Aguardando início");
  EXPECT_EQ(p->mats_rounds(), 0);
  const Json snap = p->export_ui_snapshot();
  // Figures with no data go back to the dash, while the error card goes back to "0", because a
  // count starts at zero.
  for (const char* caption : {"Alocado", "Testado", "Cobertura", "Buffers", "VRAM driver"})
    EXPECT_EQ(snap["kpis"][caption], "—") << caption;
  EXPECT_EQ(snap["kpis"]["Erros VRAM"], "0");
  EXPECT_EQ(snap["meta"], "VRAM driver — · rodada 0 · buffers — · limitação NORMAL");
  // The repro and intermittent totals start over too.
  p->set_mats_report(cycle(2, true));
  EXPECT_EQ(text(p->phase_label()), "Varredura ciclo 2: erros detectados · repro 0 / interm 1");
}

TEST(GpuTestPanel, ExportCarriesTheTwelveKpisSpecsAndTables) {
  Fixture f;
  GpuTestPanel* p = f.build();
  const Json snap = p->export_ui_snapshot();
  EXPECT_EQ(snap["panel"], "GPU");
  std::vector<std::string> captions;
  // The captions are compared in sequence, so the export must keep the order of the cards as well
  // as their names.
  for (const auto& [k, v] : snap["kpis"].items()) captions.push_back(k);
  EXPECT_EQ(captions,
            (std::vector<std::string>{"Alocado", "Testado", "Cobertura", "Erros VRAM", "GPU",
                                      "Temperatura", "Potência", "Clock", "VRAM driver",
                                      "Limitação", "Rodada VRAM", "Buffers"}));
  EXPECT_EQ(snap["specs"]["specs"]["GPU"], "NVIDIA GeForce RTX 3070");
  EXPECT_EQ(snap["specs"]["specs"]["OpenCL"], "OpenCL 3.0 CUDA");
  EXPECT_EQ(snap["trees"]["rounds_tree"]["columns"],
            Json::array({"Rodada", "Padrão", "Cobertura", "Erros", "Estado"}));
  EXPECT_EQ(snap["trees"]["mats_grid"]["rows"].size(), 8U);
  EXPECT_EQ(snap["meta"], "VRAM driver — · rodada 0 · buffers — · limitação NORMAL");
}

// The GPU worker on the CPU OpenCL runtime, run on a thread of this test, its messages handed to
// the panel as they arrive, until its first VRAM scan cycle.
TEST(GpuTestPanel, FollowsARealWorkerRunOnTheCpuRuntime) {
  // Declared before the environment entry that points into it, so the directory outlives that
  // entry. The settings must be in place before the first OpenCL call below, as the runtime takes
  // them up when it starts.
  orvo::testing::TempDir cache;
  orvo::testing::ScopedEnv cpu(std::string(platform::kOpenClCpuEnv), "1");
  orvo::testing::ScopedEnv mem("POCL_MEMORY_LIMIT", "1");
  orvo::testing::ScopedEnv threads("POCL_MAX_PTHREAD_COUNT", "2");
  orvo::testing::ScopedEnv cache_dir("POCL_CACHE_DIR", cache.path().string());
  const auto listing = platform::list_opencl_devices();
  ASSERT_FALSE(listing.devices.empty()) << listing.error;

  Fixture f;
  GpuTestPanel* p = f.build();
  // The worker thread uses the queue and the stop flag by reference, so both are declared before
  // it and must live until the join.
  engines::StatusQueue queue;
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    engines::GpuChannel channel{queue, {}};
    engines::gpu_worker([&] { return stop.load(); }, channel,
                        {0,
                         50,
                         true,
                         {{"profile", "complete"},
                          {"mats_patterns", {"solid", "checker"}},
                          {"bit_fade", false},
                          {"vram_clear_hold_s", 5},
                          {"mats_interval_s", 2},
                          {"mats_coverage_percent", 2},
                          {"seed", 5}}});
  });
  bool scanned = false;
  QElapsedTimer t;
  t.start();
  // Waits at most 240000 ms, or four minutes. Each pass applies what has arrived and lets Qt
  // handle its events, then sleeps 20 ms so the loop does not take processor time from the worker.
  // A batch holding the awaited report is still fed to its end.
  while (!scanned && t.elapsed() < 240000) {
    for (const auto& m : queue.drain()) {
      testing_support::feed_gpu_message(*p, m);
      scanned = scanned || m.kind == engines::StatusKind::mats_report;
    }
    QApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The order matters: ask the worker to stop, wait for it, then drain once more for what it sent
  // in between. No fatal check may stand between the thread's start and the join, since leaving
  // the function with the thread still joinable would end the whole program.
  stop = true;
  worker.join();
  for (const auto& m : queue.drain()) testing_support::feed_gpu_message(*p, m);
  ASSERT_TRUE(scanned) << "no scan cycle";

  const Json snap = p->export_ui_snapshot();
  EXPECT_NE(snap["kpis"]["Alocado"], "—");
  EXPECT_NE(snap["kpis"]["Cobertura"], "—");
  EXPECT_NE(snap["kpis"]["Buffers"], "—");
  EXPECT_TRUE(p->engine_statuses().at("opencl").starts_with("OK · "))
      << p->engine_statuses().at("opencl");
  ASSERT_GE(p->rounds_tree()->topLevelItemCount(), 1);
  EXPECT_EQ(row(p->rounds_tree(), 0)[0], "1");
  EXPECT_EQ(row(p->rounds_tree(), 0)[4], "OK");
  EXPECT_GE(p->mats_grid()->topLevelItemCount(), 2);
  EXPECT_TRUE(p->painted_phase().has_value());
  EXPECT_NE(p->report_view()->toPlainText().toStdString().find("--- report.txt ---"),
            std::string::npos);
}

}  // namespace
}  // namespace orvo::testpanels
