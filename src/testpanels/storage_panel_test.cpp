/*
 * Drives the storage panel with scripted sources and recorded reports, then checks the texts,
 * tables and snapshot it shows. Rig supplies the panel's StorageSources: real list and BitLocker
 * parsing runs over a shell script and saved PowerShell output, so results don't depend on the
 * machine's own drives. Tests reach the panel in two ways: on_show starts the background load and
 * needs spin_until before its results are read, while apply_storage fills the widgets at once on
 * the test's thread. The remaining tests feed firmware self-test, benchmark progress and result
 * data, and check layout at a fixed window size.
 */
#include "testpanels/storage_panel.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>
#include <atomic>

#include "diskevents/bitlocker_status.h"
#include "diskevents/smart_selftest.h"
#include "diskevents/smartctl_script_test_util.h"
#include "diskevents/storage.h"
#include "testing/fake_process.h"
#include "testing/qt_test_app.h"
#include "testpanels/panel_factory.h"
#include "testpanels/testpanels_test_util.h"

namespace orvo::testpanels {
namespace {

using common::Json;

using orvo::testing::spin_until;

std::filesystem::path data(const std::string& rel) { return test::kData / rel; }

// A stand-in smartctl answering the recorded report mapped to its exact argument line.
std::filesystem::path scanning_smartctl(const std::filesystem::path& dir) {
  // Builds one branch of the shell case. The quotes make the pattern literal, so the whole
  // argument line must match, in order and spacing: "--scan-open -j" becomes '--scan-open -j') cat
  // '<path>' ;;.
  auto line = [](const char* args, const std::string& file) {
    return std::string("'") + args + "') cat '" + data(file).string() + "' ;;\n";
  };
  // An argument line with no branch prints nothing and still exits 0. /dev/nvme1 has a branch both
  // with and without -d nvme, each giving the same no-answer report; the load test below expects
  // two rows, although three device paths are mapped.
  return orvo::testing::write_script(
      dir / "smartctl", "case \"$*\" in\n" + line("--scan-open -j", "smartctl/scan_sat_nvme.json") +
                            line("-aj -d sat /dev/sda", "smartctl/sat_samsung_pm883.json") +
                            line("-aj -d nvme /dev/nvme0", "smartctl/nvme_sabrent_rocket4.json") +
                            line("-aj -d nvme /dev/nvme1", "smartctl/local_vda_no_answer.json") +
                            line("-aj /dev/nvme1", "smartctl/local_vda_no_answer.json") +
                            "esac\nexit 0\n");
}

// Runs the real BitLocker query over recorded PowerShell output for C: and D:. The runner answers
// powershell.exe only; any other program is reported as not started, so fallbacks can't reach the
// machine. The elevated flag is passed in, independent of Rig's admin flag.
BitLockerList bitlocker_from(const std::string& ps_file, bool elevated) {
  const std::string out = orvo::testing::slurp(data("bitlocker/" + ps_file));
  platform::Runner runner = [out](const std::vector<std::string>& argv,
                                  const platform::RunOptions&) {
    return argv.at(0) == "powershell.exe" ? orvo::testing::exited(out)
                                          : orvo::testing::not_started();
  };
  return diskevents::detail::query_bitlocker_volumes(std::vector<std::string>{"C:", "D:"},
                                                     {runner, elevated, {"C:", "D:"}});
}

// The source functions capture this, so a Rig must outlive its panel and that panel's background
// work; tests declare it first so that it is destroyed last. loads is atomic because list_devices
// runs off the UI thread. ps_file is a plain string, so set it before the first on_show.
struct Rig {
  orvo::testing::TempDir dir;
  std::atomic<int> loads{0};
  std::atomic<bool> admin{false};
  std::string ps_file = "ps_protected_and_locked.txt";
  StorageSources sources() {
    // The script is written when sources() is called and its path is copied into the lambda, so
    // the load itself only runs it.
    const auto smartctl = scanning_smartctl(dir.path());
    StorageSources s;
    s.list_devices = [this, smartctl] {
      ++loads;
      return diskevents::devices_as_dicts(
          diskevents::detail::list_from_smartctl(smartctl, {}, {.windows = false, .run = {}}));
    };
    // 120.25 lies exactly halfway at one decimal and is shown as 120.2, not 120.3; the chooser
    // check in the load test depends on this.
    s.list_volumes = [] {
      return std::vector<Json>{Json{{"root", "C:\\"}, {"free_gb", 120.25}},
                               Json{{"root", "D:\\"}, {"free_gb", 12.0}}};
    };
    // Ignores the requested roots and queries as elevated, whatever admin says; only the banner's
    // own question goes through is_admin.
    s.list_bitlocker = [this](const std::optional<std::vector<std::string>>&) {
      return bitlocker_from(ps_file, true);
    };
    // Throws on purpose: the panel must turn the exception into the "Falha ao ler logs: …"
    // summary, which the load test also uses as its sign that the log read has ended.
    s.read_logs = [](const Json&) -> Json { throw std::runtime_error("smartctl ausente"); };
    s.run_short = [](const Json&) -> Json { throw std::runtime_error("não usado"); };
    s.abort = [](const Json&) -> Json { return Json{{"message", "Pedido enviado."}}; };
    s.is_admin = [this] { return admin.load(); };
    return s;
  }
};

// Reads top-level rows in displayed order. An empty tree gives an empty vector, so check the row
// count before indexing the result.
std::vector<std::string> column(QTreeWidget* t, int c) {
  std::vector<std::string> out;
  for (int i = 0; i < t->topLevelItemCount(); ++i) {
    out.push_back(t->topLevelItem(i)->text(c).toStdString());
  }
  return out;
}

TEST(StorageTestPanel, LoadsOnceFromTheStandInSmartctlAndExportsTheNamesTheDumpReads) {
  orvo::testing::test_app();
  Rig rig;
  window::SettingsVars settings(4);
  StorageTestPanel panel(nullptr, &settings, rig.sources());
  EXPECT_EQ(panel.bitlocker_text()->text().toStdString(), "BitLocker: consultando…");
  EXPECT_EQ(rig.loads, 0);  // the constructor queries nothing
  panel.on_show();
  // A second show while the first load may still be running must not start another; loads is
  // compared with 1 further down.
  panel.on_show();
  ASSERT_TRUE(spin_until([&] { return panel.disk_table()->topLevelItemCount() == 2; }));
  // The logs are read separately from the drive list, so a filled table does not mean they are
  // ready. Waiting for the "—" placeholder to go keeps the later summary check from running too
  // early.
  ASSERT_TRUE(spin_until([&] { return panel.fw_log()->snapshot()["Resumo"] != "—"; }));
  panel.on_show();
  EXPECT_EQ(rig.loads, 1);

  // The SATA drive /dev/sda (disk 0, where C: is protected) first, then the NVMe drive.
  EXPECT_EQ(column(panel.disk_table(), 1)[0].ends_with(" 🔒"), true);
  EXPECT_EQ(column(panel.disk_table(), 2), (std::vector<std::string>{"SSD", "NVMe"}));
  const Json snap = panel.export_ui_snapshot();
  EXPECT_EQ(snap["panel"], "ARMAZENAMENTO");
  EXPECT_EQ(snap["trees"]["disk_table"]["columns"],
            Json::parse(R"(["Disco","Modelo","Tipo","Interface","Capacidade","Endur.","Temp."])"));
  // The order is compared as well as the names: the snapshot lists its keys in card order, not
  // alphabetically.
  std::vector<std::string> kpis;
  for (const auto& [k, v] : snap["kpis"].items()) kpis.push_back(k);
  EXPECT_EQ(kpis,
            (std::vector<std::string>{"Endurance SSD", "Temp. SSD", "Horas ligado", "Erros mídia",
                                      "BitLocker", "Fila IOPS", "Latência p99", "Benchmark"}));
  const Json& details = snap["specs"]["details"];
  for (const char* caption : {"Modelo", "Protocolo", "Endurance restante (100−% Used)",
                              "Temperatura", "Horas ligado", "BitLocker", "Protetores"}) {
    EXPECT_TRUE(details.contains(caption)) << caption;
  }
  // 13 SATA rows plus 4 BitLocker rows make 17; adding or dropping a detail row for a SATA drive
  // changes this count.
  EXPECT_EQ(panel.details()->row_count(), 13 + 4);  // SATA rows, then the BitLocker rows
  EXPECT_EQ(snap["specs"]["fw_log"]["Resumo"], "Falha ao ler logs: smartctl ausente");
  EXPECT_TRUE(snap["meta"].get<std::string>().find(" · saúde ") != std::string::npos);
  EXPECT_EQ(panel.get_devices_data().size(), 2u);
  EXPECT_EQ(panel.get_bitlocker_data().size(), 2u);

  // The chooser: C: first, with its BitLocker ending; the banner describes it.
  EXPECT_EQ(panel.volume_combo()->currentText().toStdString(),
            "C:\\  (120.2 GB livres)  ·  BitLocker");
  EXPECT_EQ(panel.selected_volume(), "C:\\");
  EXPECT_EQ(panel.card("BitLocker")->value(), "ATIVO");

  // Selecting the NVMe drive shows its 16 rows; a refresh with one drive falls back to it.
  panel.disk_table()->setCurrentItem(panel.disk_table()->topLevelItem(1));
  // Changing the current item repaints the details within the call, so no wait is needed here.
  EXPECT_EQ(panel.details()->snapshot()["Protocolo"], "NVMe");
  const auto devices = panel.get_devices_data();
  panel.apply_smart_live(Json::array({devices[0]}));
  EXPECT_EQ(panel.disk_table()->currentItem(), panel.disk_table()->topLevelItem(0));
  EXPECT_TRUE(column(panel.disk_table(), 1)[0].ends_with(" 🔒"));  // kept after a refresh
  panel.apply_smart_live(Json::array());                          // ignored
  EXPECT_EQ(panel.disk_table()->topLevelItemCount(), 1);

  // A re-apply without volumes or BitLocker list: the chooser keeps its text, the marks go.
  panel.apply_storage(devices, {});
  EXPECT_EQ(panel.selected_volume(), "C:\\");
  EXPECT_FALSE(column(panel.disk_table(), 1)[0].ends_with(" 🔒"));
  // With no list at all the text is "sem dados ainda", distinct from the constructor's
  // "consultando…", which announces a load still to come.
  EXPECT_EQ(panel.bitlocker_text()->text().toStdString(), "BitLocker: sem dados ainda");
  EXPECT_EQ(panel.card("BitLocker")->value(), "—");
}

TEST(StorageTestPanel, NoDrivesNoVolumesAndTheProfileChips) {
  orvo::testing::test_app();
  Rig rig;
  window::SettingsVars settings(4);
  // A blank saved profile must not leave the panel without one: selected_profile is expected to
  // answer "complete" below.
  settings.storage_profile_var.set("");
  StorageTestPanel panel(nullptr, &settings, rig.sources());
  panel.apply_storage({}, {});
  EXPECT_EQ(panel.details()->snapshot()["Coleta SMART"], "Nenhuma unidade física foi enumerada.");
  EXPECT_EQ(panel.selected_volume(), std::nullopt);
  EXPECT_EQ(panel.selected_disk(), std::nullopt);
  EXPECT_EQ(panel.selected_profile(), "complete");
  panel.on_fw_short();
  // With no drive selected, the command only writes this hint and returns before marking the panel
  // busy, so a later attempt is not blocked.
  EXPECT_EQ(panel.fw_status()->text().toStdString(), "Selecione um disco na tabela.");
  EXPECT_FALSE(panel.fw_busy());
  panel.on_fw_abort();  // nothing to abort
  EXPECT_EQ(panel.fw_status()->text().toStdString(), "Selecione um disco na tabela.");

  // An unknown key leaves the active profile as it was.
  panel.refresh_profile("unknown");
  EXPECT_EQ(panel.active_profile(), "complete");
  // The chip acts on the press, so no release event is sent. sendEvent delivers synchronously and
  // does not take ownership, which allows an event on the stack.
  QMouseEvent click(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(panel.chip("hunt"), &click);
  // A click does more than mark the chip: it writes the profile key and that profile's size to the
  // shared settings, here "hunt" and 8192.
  EXPECT_EQ(settings.storage_profile_var.get(), "hunt");
  EXPECT_EQ(settings.storage_size_var.get(), 8192);
  EXPECT_EQ(panel.active_profile(), "hunt");
  EXPECT_EQ(panel.selected_profile(), "hunt");
}

// The same denied answer gives two messages: a request for administrator rights when not elevated,
// and a failed query when elevated already.
TEST(StorageTestPanel, TheBannerAsksTheElevationSeamAtEachPaint) {
  orvo::testing::test_app();
  Rig rig;
  rig.ps_file = "ps_denied.txt";
  StorageTestPanel panel(nullptr, nullptr, rig.sources());
  panel.apply_storage({}, {Json{{"root", "C:\\"}, {"free_gb", 1.0}}},
                      bitlocker_from("ps_denied.txt", false));
  EXPECT_EQ(panel.volume_combo()->currentText().toStdString(),
            "C:\\  (1.0 GB livres)  ·  BitLocker ?");
  EXPECT_EQ(panel.bitlocker_text()->text().toStdString(),
            "BitLocker em C:: abra o Orvo como administrador");
  EXPECT_EQ(panel.card("BitLocker")->value(), "ADMIN");
  // A workshop dump lists the drives again; the marks stay.
  static_cast<window::BaseTestPanel&>(panel).refresh_storage(
      {}, {Json{{"root", "C:\\"}, {"free_gb", 2.0}}});
  // The new free space shows that the entries were rebuilt. The "BitLocker ?" ending survives
  // because refresh_storage passes the stored list back in, whereas apply_storage without a third
  // argument would empty it.
  EXPECT_EQ(panel.volume_combo()->currentText().toStdString(),
            "C:\\  (2.0 GB livres)  ·  BitLocker ?");
  // Flipping the flag repaints nothing by itself; on_volume_selected triggers the paint that asks
  // is_admin again.
  rig.admin = true;
  panel.on_volume_selected();
  EXPECT_EQ(panel.bitlocker_text()->text().toStdString(), "BitLocker em C:: consulta falhou");
  EXPECT_EQ(panel.card("BitLocker")->value(), "N/D");
  panel.clear_runtime();
  EXPECT_EQ(panel.card("BitLocker")->value(), "—");
  EXPECT_EQ(panel.card("BitLocker")->value_colour(), std::string(window::MUTED));
}

TEST(StorageTestPanel, AStandInShortSelfTestEndsInShortOk) {
  orvo::testing::test_app();
  orvo::testing::TempDir dir;
  diskevents::testsupport::ScriptedSmartctl tool(dir / "tool");
  // The recorded drive idle, then testing, then idle with a passed Short on top of its log.
  auto state = [](const char* status, const char* logged) {
    // Each call parses a fresh copy of the recorded report, so edits for one state don't leak into
    // the next. value() throws if the recording can't be parsed.
    Json report =
        common::parse_json(orvo::testing::slurp(data("smart_logs/ata_wd140edfz_testing.json")))
            .value();
    report["ata_smart_data"]["self_test"]["status"] = Json::parse(status);
    // With nullptr the recorded log stays as it is. Otherwise the finished test goes in at the
    // beginning, since smartctl lists the newest entry first.
    if (logged) {
      auto& table = report["ata_smart_self_test_log"]["standard"]["table"];
      table.insert(table.begin(), Json{{"type", {{"value", 1}, {"string", "Short offline"}}},
                                       {"status", Json::parse(logged)},
                                       {"lifetime_hours", 1709}});
    }
    return diskevents::testsupport::json_answer(report);
  };
  const char* idle = R"({"value": 0, "string": "completed without error", "passed": true})";
  const char* testing =
      R"({"value": 249, "string": "in progress, 90% remaining", "remaining_percent": 90})";
  // The reads are answered in this order: idle before the start, in progress at 90% remaining,
  // then idle with the passed Short logged. Reordering them would break the run's path to "Short
  // OK".
  tool.on("read", {state(idle, nullptr), state(testing, nullptr), state(idle, idle)})
      .on("start", {diskevents::testsupport::file_answer(data("smart_logs/start_ata_begun.txt"))});
  Rig rig;
  StorageSources s = rig.sources();
  auto options = tool.options();
  options.elevated = true;
  // The options are copied into the lambda because it runs off the UI thread. The empty sleep
  // removes the waits between polls, so the run does not take a real Short test's minutes.
  s.run_short = [options](const Json& drive) {
    diskevents::SelfTestRunHost host;
    host.tool = options;
    host.sleep = [](double) {};
    return to_json(
        diskevents::run_firmware_self_test(drive, "short", {}, {}, std::nullopt, 1.0, host));
  };
  StorageTestPanel panel(nullptr, nullptr, s);
  const Json drive =
      Json{{"device", "/dev/sdb"}, {"protocol", "ATA"}, {"model", "WDC WD140EDFZ-11A0VA0"}};
  panel.apply_storage({drive}, {});
  panel.on_fw_short();
  // The busy flag and the texts are set before on_fw_short returns, and the end is handled on the
  // UI thread, so these checks can't be overtaken by a quick run.
  EXPECT_TRUE(panel.fw_busy());
  EXPECT_EQ(panel.bench_values()->snapshot()["Self-test firmware"], "Short em andamento…");
  EXPECT_EQ(panel.card("Benchmark")->value(), "SELF-TEST");
  panel.on_fw_short();  // a second click while it runs does nothing
  ASSERT_TRUE(spin_until([&] { return !panel.fw_busy(); }, 30000));
  EXPECT_EQ(panel.bench_values()->snapshot()["Self-test firmware"], "Short OK");
  EXPECT_EQ(panel.card("Benchmark")->value(), "SELF-TEST OK");
  // Counts the tool calls that contain "-t short"; exactly one shows that the second click started
  // nothing.
  int starts = 0;
  for (const auto& c : tool.calls()) starts += c.find("-t short") != std::string::npos;
  EXPECT_EQ(starts, 1);
}

TEST(StorageTestPanel, BenchmarkProgressAndResultFromTheDispatcher) {
  orvo::testing::test_app();
  Rig rig;
  StorageTestPanel panel(nullptr, nullptr, rig.sources());
  panel.set_progress(42.0, "sequential_read");
  EXPECT_EQ(panel.card("Benchmark")->value(), "Leitura 42%");
  // 812.46 is shown as 812.5, and 67108864 / 1048576 gives 64 MB. With verify_ok absent the text
  // says "sem verify", and the empty smart_after entry counts as stable.
  panel.set_benchmark_result(Json{{"profile", "quick"},
                                  {"sequential_write_mb_s", 812.46},
                                  {"bytes_tested", 67108864},
                                  {"smart_after", Json::array({Json::object()})}});
  const Json snap = panel.export_ui_snapshot();
  EXPECT_EQ(snap["specs"]["bench_values"]["Gravação sequencial"], "812.5 MB/s");
  EXPECT_EQ(snap["specs"]["bench_values"]["Dados de teste"], "64 MB");
  EXPECT_EQ(snap["specs"]["bench_values"]["Verify / SMART delta"], "sem verify · SMART estável");
  EXPECT_EQ(snap["specs"]["bench_values"]["Self-test firmware"], "—");
  // The card shows the profile's translated name, while the meta line keeps the raw key "quick".
  EXPECT_EQ(snap["kpis"]["Benchmark"], "RÁPIDO");
  EXPECT_EQ(snap["meta"], "Perfil quick · sem verify · SMART estável");
  // A JSON string instead of an object: the call must return without throwing.
  panel.set_benchmark_result(Json("garbage"));  // never fails
  panel.clear_runtime();
  EXPECT_EQ(panel.card("Benchmark")->value(), "PRONTO");
}

// At the window's own size the panel's texts are never cut: the start button shows its whole
// text, a long SMART summary claims every line it wraps to, and what does not fit below scrolls.
TEST(StorageTestPanel, AtTheWindowsSizeNothingIsCutAndTheBodyScrolls) {
  orvo::testing::test_app();
  Rig rig;
  QWidget frame;
  frame.resize(1280, 560);  // the panel's share of a 1280×700 window
  // The layout and panel belong to frame, which is declared after rig and so is destroyed before
  // the sources' captured state.
  auto* box = new QVBoxLayout(&frame);
  auto* panel = new StorageTestPanel(&frame, nullptr, rig.sources());
  box->addWidget(panel);
  frame.show();
  // "resumo" is the row's key; snapshots name the same row by its caption, "Resumo". The text is
  // set after show, so the layout has to adapt to it while visible.
  panel->fw_log()->set("resumo",
                       "SMART PASSED · 0 setores realocados · 0 pendentes · 0 erros de mídia · "
                       "temperatura 41 °C · 12.345 horas ligado · último self-test sem erro");
  panel->set_benchmark_result(Json{{"profile", "complete"},
                                   {"sequential_write_mb_s", 812.46},
                                   {"bytes_tested", 67108864},
                                   {"verify_ok", true},
                                   {"smart_after", Json::array({Json::object()})}});
  // The predicate is never true, so this spends the whole time processing events and lets the
  // layout settle before sizes are measured.
  spin_until([] { return false; }, 300);

  QLabel* start = nullptr;
  for (auto* l : panel->findChildren<QLabel*>()) {
    if (l->text() == QStringLiteral("Rodar Short (~2 min)")) start = l;
  }
  ASSERT_NE(start, nullptr);
  // A label narrower than its size hint would cut its text.
  EXPECT_GE(start->width(), start->sizeHint().width());
  QLabel* summary = panel->fw_log()->value_label("resumo");
  ASSERT_NE(summary, nullptr);
  // heightForWidth gives the height the wrapped text needs at the label's actual width, so this
  // fails if even one line is squeezed out.
  EXPECT_GE(summary->height(), summary->heightForWidth(summary->width()));
  // The rows below "Verify" are reachable: the body is at least as tall as what it holds.
  auto* scroll = panel->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  QWidget* body = scroll->widget();
  EXPECT_GE(body->height(), body->minimumSizeHint().height());
  QLabel* tested = panel->bench_values()->value_label("tested");
  ASSERT_NE(tested, nullptr);
  // Maps the label's bottom edge into the body's coordinates; beyond the body's height, scrolling
  // could not reach it.
  EXPECT_LE(tested->mapTo(body, QPoint(0, tested->height())).y(), body->height());
}

TEST(StorageTestPanel, TheFactoryBuildsItForTheStorageTab) {
  orvo::testing::test_app();
  window::PanelContext context;
  // No parent is passed, so the unique_ptr is the panel's only owner.
  std::unique_ptr<window::BaseTestPanel> panel(create_panel("ARMAZENAMENTO", context));
  ASSERT_TRUE(dynamic_cast<StorageTestPanel*>(panel.get()));
  EXPECT_EQ(panel->key(), "ARMAZENAMENTO");
}

}  // namespace
}  // namespace orvo::testpanels
