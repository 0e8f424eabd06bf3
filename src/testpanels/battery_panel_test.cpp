/*
 * Tests the panel with sources that the fixture can hold back and count, so that the state during
 * a read can be checked as well as the result. Panel tests build through Fixture, usually let the
 * health read finish, then push records, ticks or report requests and read the texts back from the
 * widgets. The report tests at the end use report_view and the pop-up directly, without a panel.
 * Report contents come from a recorded file of 60 weekly periods, which is longer than the 40 rows
 * a history shows.
 */
#include "testpanels/battery_panel.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <future>

#include "sensors/hardware.h"
#include "testing/qt_test_app.h"
#include "testpanels/battery_panel_text.h"
#include "testpanels/testpanels_test_util.h"

namespace orvo::testpanels {
namespace {

using common::Json;
using inventory::BatteryHealth;
using inventory::WindowsBatteryReport;

using orvo::testing::spin_until;

// Parses the file anew on each call, so a test can compare a widget with a second, independent
// copy.
WindowsBatteryReport recorded_report() {
  return inventory::parse_windows_report(
      orvo::testing::slurp(test::kData / "battery/batteryreport_60_weeks.xml"));
}

// The figures agree with one another: 38100 of 50000 mWh is 76.2% health, which leaves 23.8% wear.
// The cards round them to 76% and 24%.
BatteryHealth worn_health() {
  BatteryHealth h;
  h.name = "ACME 5B10W";
  h.chemistry = "Li-ion";
  h.design_capacity_mwh = 50000;
  h.full_charge_capacity_mwh = 38100;
  h.cycle_count = 412;
  h.wear_percent = 23.8;
  h.health_percent = 76.2;
  return h;
}

// The key must be one of the grid's row keys, because the label is used without a null check.
std::string row(const BatteryTestPanel& p, const std::string& key) {
  return p.health_grid()->value_label(key)->text().toStdString();
}

// Returns the label's whole style sheet, so callers search it for a colour instead of comparing
// for equality.
std::string row_colour(const BatteryTestPanel& p, const std::string& key) {
  return p.health_grid()->value_label(key)->styleSheet().toStdString();
}

std::string cell(const QTreeWidget& tree, int r, int c) {
  return tree.topLevelItem(r)->text(c).toStdString();
}

// A panel whose slow reads wait for the test to let them answer, counting each call.
struct Fixture {
  // Members are initialised in declaration order, so this has to stay above host, which is a
  // QWidget and needs the application to exist.
  bool app = (orvo::testing::test_app(), true);  // before the first widget
  std::promise<void> release_health;
  // Shared so that the reader can wait on it from its own thread, and a wait after the release
  // returns at once.
  std::shared_future<void> health_gate = release_health.get_future().share();
  // Atomic because the worker threads raise them while the test thread polls them.
  std::atomic<int> health_reads{0}, report_loads{0};
  std::atomic<bool> hold_report{false};
  WindowsBatteryReport report = recorded_report();
  // Declared last and therefore destroyed first, taking its child panel with it while the gate and
  // counters above still exist.
  QWidget host;

  // The functions refer to this fixture, so it has to outlive the jobs that run them. The health
  // record is copied into its function, while report is read at load time and must be set before a
  // load is requested.
  BatterySources sources(BatteryHealth health = worn_health()) {
    return {[this, health] {
              // Counted before waiting, so a test can tell that a read has begun while it is still
              // held.
              ++health_reads;
              health_gate.wait();
              return health;
            },
            [this] {
              // Also counted before the hold, which lets a test see one load in progress and then
              // check that a second did not start.
              ++report_loads;
              while (hold_report) std::this_thread::sleep_for(std::chrono::milliseconds(5));
              return report;
            }};
  }
  // The returned panel belongs to host, so tests do not delete it.
  BatteryTestPanel* build(bool battery = true, BatteryHealth health = worn_health()) {
    orvo::testing::test_app();
    host.resize(1200, 700);
    auto* p = new BatteryTestPanel(&host, battery, sources(std::move(health)));
    p->resize(host.size());
    return p;
  }
  // Usable once per fixture, since a promise accepts one value. The ASSERT leaves just this
  // helper, so a timeout is recorded as a failure but the calling test goes on.
  void answer_health(BatteryTestPanel* p) {
    release_health.set_value();
    ASSERT_TRUE(spin_until([p] { return p->health_loaded(); }));
  }
};

TEST(BatteryPanel, BuildingNeverWaitsForTheHealthReadWhichFillsThePanelWhenDone) {
  Fixture f;
  BatteryTestPanel* p = f.build();  // returns while the read is still held
  // Waiting for the read to start gives the next checks their meaning: the panel is still empty
  // because the read is held, not because it has yet to be launched.
  ASSERT_TRUE(spin_until([&] { return f.health_reads == 1; }));
  EXPECT_FALSE(p->health_loaded());
  EXPECT_EQ(p->card("Saúde")->value(), "—");
  f.answer_health(p);

  EXPECT_EQ(p->card("Saúde")->value(), "76%");
  EXPECT_EQ(p->card("Desgaste")->value(), "24%");
  EXPECT_EQ(p->card("Ciclos")->value(), "412");
  // The meta line shows the design capacity as "50 Wh", while the grid row further down shows the
  // same 50000 mWh as "50.0 Wh".
  EXPECT_EQ(p->meta_text(), "ACME 5B10W · 50 Wh · saúde 76% · 412 ciclos");
  const Json snap = p->export_ui_snapshot();
  EXPECT_EQ(snap["panel"], "BATERIA");
  std::vector<std::string> kpis;
  for (const auto& [caption, value] : snap["kpis"].items()) kpis.push_back(caption);
  // Checks order as well as presence: the live group comes before the lifetime group, as
  // build_with_battery lists them.
  EXPECT_EQ(kpis, (std::vector<std::string>{"Carga", "Taxa", "Saúde", "Desgaste", "Ciclos"}));
  const Json& grid = snap["specs"]["health"];
  // One entry for each row of kHealthRows, including those that no source has filled yet.
  EXPECT_EQ(grid.size(), 15u);
  EXPECT_EQ(grid["Identificação"], "ACME 5B10W");
  EXPECT_EQ(grid["Capacidade original"], "50.0 Wh");
  EXPECT_EQ(grid["Capacidade atual"], "38.1 Wh");
  EXPECT_EQ(grid["Saúde"], "76 %");
  // This row is written by live ticks, and none has arrived.
  EXPECT_EQ(grid["Autonomia"], "—");
  EXPECT_EQ(snap["meta"], "ACME 5B10W · 50 Wh · saúde 76% · 412 ciclos");
}

TEST(BatteryPanel, WithoutABatteryNothingIsAskedAndNothingChanges) {
  Fixture f;
  BatteryTestPanel* p = f.build(false);
  p->apply_health(worn_health());
  sensors::Snapshot s;
  s.battery_percent = 50;
  window::LiveExtra extra;
  extra.values["battery_live"] = Json{{"percent", 50.0}};
  p->update_live(s, &extra);
  // Gives a job queued by mistake the chance to deliver before the counter is checked.
  QCoreApplication::processEvents();
  EXPECT_EQ(f.health_reads, 0);
  // The comparison is exact, so it also shows that there is no "meta" entry when the panel has no
  // meta line.
  EXPECT_EQ(p->export_ui_snapshot(), (Json{{"panel", "BATERIA"},
                                           {"kpis", Json::object()},
                                           {"specs", Json::object()},
                                           {"trees", Json::object()}}));
  // Opens the gate so that a read started against expectation would not be left waiting.
  f.release_health.set_value();
}

TEST(BatteryPanel, TheWindowsHealthRecordChangesOnlyWhatItKnows) {
  Fixture f;
  BatteryTestPanel* p = f.build();
  f.answer_health(p);
  // Holds health and wear alone, so the other rows show how apply_health treats absent fields.
  BatteryHealth later;
  later.health_percent = 100;
  later.wear_percent = 0;  // a new battery: its wear is a value, not a missing one
  p->apply_health(later);
  EXPECT_EQ(p->card("Saúde")->value(), "100%");
  EXPECT_EQ(p->card("Desgaste")->value(), "0%");
  EXPECT_EQ(row(*p, "wear"), "0 %");
  EXPECT_EQ(row(*p, "name"), "ACME 5B10W");  // absent: kept
  EXPECT_EQ(row(*p, "design"), "50.0 Wh");
  // The exception to keeping: the record has no cycle count, so the earlier 412 is replaced in
  // both the row and the card.
  EXPECT_EQ(row(*p, "cycles"), "NÃO INFORMADO");
  EXPECT_EQ(p->card("Ciclos")->value(), "N/D");
  EXPECT_EQ(p->meta_text(), "ACME 5B10W · 50 Wh · saúde 76% · 412 ciclos");  // not changed
}

TEST(BatteryPanel, LiveTicksFillTheChargeRowsChartsAndTheChargerBanner) {
  Fixture f;
  BatteryTestPanel* p = f.build();
  f.answer_health(p);
  sensors::Snapshot s;
  window::LiveExtra extra;
  // The two autonomy inputs disagree on purpose: 72000 seconds is 20 hours, but 50 Wh at 8 W lasts
  // 6.25 hours. The row is expected to show the second, as "~6h 15min (est.)".
  extra.values["battery_live"] = Json{
      {"percent", 64.0}, {"plugged", false},         {"charging", false},    {"voltage_v", 11.4},
      {"rate_w", -8.0},  {"remaining_mwh", 50000.0}, {"seconds_left", 72000}};
  extra.values["adapter_status"] = Json{{"identity", "connected"},
                                        {"rated_watts", 45.0},
                                        {"source", "root\\wmi:BatteryStatus"},
                                        {"warning", "Carregador de 45 W fraco para este notebook"}};
  p->update_live(s, &extra);

  EXPECT_EQ(p->card("Carga")->value(), "64%");
  EXPECT_EQ(p->card("Taxa")->value(), "-8.0 W");
  EXPECT_EQ(row(*p, "state"), "64% · NA BATERIA");
  EXPECT_EQ(row(*p, "plugged"), "BATERIA");
  // Supply from the battery is coloured yellow; the charger would make it green.
  EXPECT_NE(row_colour(*p, "plugged").find(std::string(window::YELLOW)), std::string::npos);
  EXPECT_EQ(row(*p, "remain_cap"), "50.0 Wh");
  EXPECT_EQ(row(*p, "remain"), "~6h 15min (est.)");
  EXPECT_EQ(row(*p, "adapter"), "CONECTADO");
  EXPECT_EQ(row(*p, "watts"), "45 W");
  EXPECT_EQ(row(*p, "adapter_src"), "ACPI / WMI");
  EXPECT_EQ(row(*p, "adapter_warn"), "Carregador de 45 W fraco para este notebook");
  EXPECT_FALSE(p->adapter_banner()->isHidden());
  EXPECT_EQ(p->adapter_banner_label()->text().toStdString(),
            "⚠ Carregador de 45 W fraco para este notebook");
  EXPECT_EQ(p->meta_text(), "alimentação BATERIA · carga 64% · taxa -8.0 W");
  // Charts 0, 1 and 2 hold charge, voltage and rate; the discharge rate is stored with its minus
  // sign.
  EXPECT_EQ(p->chart(0)->series().current(), 64.0);
  EXPECT_EQ(p->chart(1)->series().current(), 11.4);
  EXPECT_EQ(p->chart(2)->series().current(), -8.0);

  // A new warning while the banner is up keeps the first text; no warning hides it.
  extra.values["adapter_status"]["warning"] = "outro aviso";
  p->update_live(s, &extra);
  EXPECT_EQ(p->adapter_banner_label()->text().toStdString(),
            "⚠ Carregador de 45 W fraco para este notebook");
  // A JSON null reads as no warning, which also turns the warning row green and its text to
  // "NENHUM".
  extra.values["adapter_status"]["warning"] = nullptr;
  p->update_live(s, &extra);
  EXPECT_TRUE(p->adapter_banner()->isHidden());
  EXPECT_EQ(row(*p, "adapter_warn"), "NENHUM");
  EXPECT_NE(row_colour(*p, "adapter_warn").find(std::string(window::GREEN)), std::string::npos);
}

TEST(BatteryPanel, WithoutALiveRecordTheSnapshotGivesChargeAndSupplyAndTheChartsRest) {
  Fixture f;
  BatteryTestPanel* p = f.build();
  f.answer_health(p);
  sensors::Snapshot s;
  s.battery_percent = 97;
  s.on_ac_power = true;
  p->update_live(s, nullptr);  // as the workshop dump does
  EXPECT_EQ(p->card("Carga")->value(), "97%");
  EXPECT_EQ(p->card("Taxa")->value(), "—");
  EXPECT_EQ(row(*p, "state"), "97% · NO CARREGADOR");
  EXPECT_EQ(row(*p, "plugged"), "CARREGADOR");
  EXPECT_EQ(row(*p, "remain"), "NO CARREGADOR");
  EXPECT_EQ(row(*p, "adapter"), "—");
  // The card has a value but the series is empty, because snapshot figures are not pushed to the
  // charts.
  EXPECT_FALSE(p->chart(0)->series().current());
  // Off the charger there is neither a rate nor a remaining capacity to estimate from, so the row
  // falls to "N/D" instead of keeping the earlier text.
  s.on_ac_power = false;
  p->update_live(s, nullptr);
  EXPECT_EQ(row(*p, "remain"), "N/D");
}

TEST(BatteryPanel, TheReportLoadsOnceOpensThePopUpAndAtualizarLoadsAgain) {
  Fixture f;
  BatteryTestPanel* p = f.build();
  f.answer_health(p);
  // Set before the request, so the load cannot finish before the second request is made.
  f.hold_report = true;
  p->show_report_view("usage");
  EXPECT_EQ(p->report_status()->text().toStdString(), "Carregando metricas…");
  p->show_report_view("recent");  // dropped while the load runs
  ASSERT_TRUE(spin_until([&] { return f.report_loads == 1; }));
  f.hold_report = false;
  ASSERT_TRUE(spin_until([&] { return p->metrics_popup() != nullptr; }));
  // Still one load: the "recent" request neither started another nor queued one, and the view
  // checked below is the one first asked for.
  EXPECT_EQ(f.report_loads, 1);
  EXPECT_EQ(p->report_status()->text().toStdString(),
            "Metricas atualizadas · " + f.report.scan_time.value());
  BatteryMetricsPopup* popup = p->metrics_popup();
  EXPECT_EQ(popup->view(), "usage");
  EXPECT_EQ(popup->windowTitle().toStdString(), "METRICAS — Uso");

  p->show_report_view("autonomy");  // the kept report, no reload, the same window
  EXPECT_EQ(f.report_loads, 1);
  EXPECT_EQ(p->metrics_popup(), popup);
  EXPECT_EQ(popup->view(), "autonomy");

  // Sets report_loading_ before it returns, so waiting for the flag to fall cannot succeed too
  // early. The same call that clears it also updates the pop-up, which is why the view can be
  // checked right after.
  p->refresh_windows_report();
  ASSERT_TRUE(spin_until([&] { return !p->report_loading(); }));
  EXPECT_EQ(f.report_loads, 2);
  EXPECT_EQ(popup->view(), "capacity");
  // The history holds 60 periods, of which the table shows 40.
  EXPECT_EQ(popup->tree()->topLevelItemCount(), 40);

  popup->close();  // closed: the next request makes a new one
  ASSERT_TRUE(spin_until([&] { return p->metrics_popup() == nullptr; }));
  // The report from the refresh is still kept, so the new window is there as soon as this returns
  // and no wait is needed.
  p->show_report_view("recent");
  ASSERT_NE(p->metrics_popup(), nullptr);
  EXPECT_EQ(p->metrics_popup()->view(), "recent");
  p->metrics_popup()->close();
}

TEST(BatteryPanel, AFailedReportIsSaidOpensNothingAndTheNextRequestLoadsAgain) {
  Fixture f;
  // Starts from an empty report so that the error is the only thing it carries.
  f.report = WindowsBatteryReport{};
  f.report.error = std::string(inventory::kReportOnlyOnWindows);
  BatteryTestPanel* p = f.build();
  f.answer_health(p);
  p->show_report_view("capacity");
  // The counter rises on the worker before the panel hears the result, so the busy flag is awaited
  // too.
  ASSERT_TRUE(spin_until([&] { return f.report_loads == 1 && !p->report_loading(); }));
  EXPECT_EQ(p->report_status()->text().toStdString(), inventory::kReportOnlyOnWindows);
  EXPECT_EQ(p->metrics_popup(), nullptr);
  // The failed report is stored for callers to inspect, yet the request below loads again because
  // it carries an error.
  ASSERT_TRUE(p->windows_report());
  p->show_report_view("capacity");
  ASSERT_TRUE(spin_until([&] { return f.report_loads == 2 && !p->report_loading(); }));
}

TEST(BatteryMetrics, ViewsOfARecordedReport) {
  const WindowsBatteryReport r = recorded_report();
  ASSERT_EQ(r.capacity_history.size(), 60u);

  const ReportView capacity = report_view(r, "capacity");
  ASSERT_EQ(capacity.rows.size(), 40u);  // the newest 40 of 60 weeks
  EXPECT_EQ(capacity.columns.front(), (std::pair<std::string, int>{"Período", 140}));
  // Row 0 is history entry 0 and row 39 is entry 39: the view takes the front of the list in its
  // existing order.
  EXPECT_EQ(capacity.rows.front()[0], r.capacity_history[0].period);
  EXPECT_EQ(capacity.rows.back()[0], r.capacity_history[39].period);
  // The newest week: 38,200 of 50,000 mWh.
  EXPECT_EQ(capacity.rows.front()[1], "38.2 Wh");
  EXPECT_EQ(capacity.rows.front()[2], "50.0 Wh");
  // 38.2 of 50 Wh is 76.4%, shown without decimals.
  EXPECT_EQ(capacity.rows.front()[3], "76%");
  EXPECT_EQ(capacity.rows.front()[4], "");

  EXPECT_EQ(report_view(r, "usage").rows.size(), 40u);
  EXPECT_EQ(report_view(r, "autonomy").columns[2],
            (std::pair<std::string, int>{"Standby (atual)", 120}));
  // An unknown key falls through to the recent states, which are shown in full here, not cut to
  // 40.
  const ReportView recent = report_view(r, "anything else");
  EXPECT_EQ(recent.columns[0].first, "Quando");
  EXPECT_EQ(recent.rows.size(), r.recent_usage.size());

  WindowsBatteryReport empty;
  // The placeholder row is padded to five cells, one for each column.
  EXPECT_EQ(report_view(empty, "capacity").rows,
            (std::vector<std::vector<std::string>>{{"Sem dados", "", "", "", ""}}));
  WindowsBatteryReport failed;
  failed.error = "powercfg não respondeu";
  const ReportView error = report_view(failed, "usage");
  // The error view keeps five columns: a wide one for the message and four narrow ones without
  // headings.
  EXPECT_EQ(error.columns, (std::vector<std::pair<std::string, int>>{
                               {"Erro", 500}, {"", 10}, {"", 10}, {"", 10}, {"", 10}}));
  EXPECT_EQ(error.rows.front().front(), "powercfg não respondeu");
}

TEST(BatteryMetrics, ThePopUpShowsAViewHighlightsItsButtonAndClosesFromFechar) {
  orvo::testing::test_app();
  QWidget master;
  auto* popup = new BatteryMetricsPopup(&master, recorded_report());
  // Turns null when the window is destroyed, which is how the end of this test detects that
  // closing also deletes it.
  QPointer<BatteryMetricsPopup> alive(popup);
  popup->show();
  EXPECT_EQ(popup->windowTitle().toStdString(), "METRICAS — Capacidade");
  EXPECT_EQ(popup->size(), QSize(720, 420));
  EXPECT_EQ(popup->tree()->topLevelItemCount(), 40);
  EXPECT_EQ(popup->tree()->headerItem()->text(1).toStdString(), "Cap. atual");
  EXPECT_EQ(popup->stamp()->text().toStdString(), recorded_report().scan_time.value());
  // The active view's button is recognised by the panel's accent colour in its style sheet.
  const std::string accent(window::accent_of("BATERIA"));
  EXPECT_NE(popup->view_button("capacity")->styleSheet().toStdString().find(accent),
            std::string::npos);

  popup->view_button("recent")->click();
  EXPECT_EQ(popup->view(), "recent");
  EXPECT_EQ(popup->windowTitle().toStdString(), "METRICAS — Recente");
  // The highlight has moved: the button of the previous view no longer carries the accent.
  EXPECT_EQ(popup->view_button("capacity")->styleSheet().toStdString().find(accent),
            std::string::npos);

  // Has no scan time, so the stamp is expected to fall back to a dash rather than keep the time of
  // the earlier report.
  WindowsBatteryReport failed;
  failed.error = "sem relatório";
  popup->show_view("usage", failed);
  EXPECT_EQ(popup->tree()->headerItem()->text(0).toStdString(), "Erro");
  EXPECT_EQ(popup->tree()->topLevelItemCount(), 1);
  EXPECT_EQ(cell(*popup->tree(), 0, 0), "sem relatório");
  EXPECT_EQ(popup->stamp()->text().toStdString(), "—");

  popup->close_button()->click();
  // Waits because the deletion need not happen within the click itself.
  EXPECT_TRUE(spin_until([&] { return alive.isNull(); }));
}

}  // namespace
}  // namespace orvo::testpanels
