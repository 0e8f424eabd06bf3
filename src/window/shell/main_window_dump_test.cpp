#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <mutex>
#include <thread>

#include "common/text.h"
#include "delivery/delivery_settings.h"
#include "delivery/workshop_profile.h"
#include "platform/files.h"
#include "runtime/ui/qt_text.h"
#include "testing/loopback_https.h"
#include "testing/qt_test_app.h"
#include "testing/test_pki.h"
#include "testing/test_util.h"
#include "window/run/dispatcher.h"
#include "window/shell/main_window.h"
#include "window/testing/scripted_dialogs.h"

namespace orvo::window {
namespace {

namespace fs = std::filesystem;
namespace probe = sensors::sensor_probe;
using common::Json;

// Written into the settings of the sending test, which then searches the event lines to be sure it
// is not logged.
constexpr const char* kToken = "123456789:AAFakeTokenFor-the_tests";
// Ends in the fixed time of recorded_env(): 2024-05-01 14:03:22 becomes 20240501_140322. Change
// one and the other must follow.
constexpr const char* kFolder = "LENOVO_IdeaPad_3_15IIL05_81JN_20240501_140322";
const fs::path kCapture = fs::path(ORVO_TESTDATA) / "dump_capture";

// A single set of certificates for all rigs; the loopback server and the bundle that vouches for
// it must both draw on it.
const orvo::testing::TestPki& pki() {
  static const orvo::testing::TestPki shared;
  return shared;
}

using orvo::testing::spin_until;

// The recorded capture of a Lenovo laptop, as the capture thread would take it.
probe::CaptureEnv recorded_env() {
  const Json c = common::parse_json(*platform::read_file(kCapture / "case.json")).value();
  probe::CaptureEnv env;
  // Returns the recorded output whatever script and time limit it is given. The file is read once,
  // when the lambda is made.
  env.run_ps = [out = *platform::read_file(kCapture / "stdout.txt")](std::string_view, double) {
    return probe::PsOutput{.out = out, .err = "", .exit_code = 0};
  };
  // The captures copy the values out of c, which is gone when the environment is used.
  env.oem_app_logic = [j = c.at("app_oem_probe")] { return j; };
  env.sensor_helper = [j = c.at("sensor_helper")] { return j; };
  env.is_admin = [] { return true; };
  env.exe_dir = [] { return std::string("C:\\Oficina"); };
  env.local_now = [] {
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so 124 and 4 mean May 2024.
    t.tm_year = 124;
    t.tm_mon = 4;
    t.tm_mday = 1;
    t.tm_hour = 14;
    t.tm_min = 3;
    t.tm_sec = 22;
    return t;
  };
  return env;
}

// A panel with one KPI card and a status line; its live refresh shows whether the dump forced
// it, and the GPU panel's refresh fails.
class DumpPanel : public BaseTestPanel {
 public:
  DumpPanel(QWidget* parent, const std::string& key) : BaseTestPanel(parent, key) {
    // One group with one card, hence [0][0]. The dash is what the card shows until a refresh
    // succeeds.
    card_ = kpi_groups({{"Leitura", {{"Temperatura", "—", "#DC2626"}}}})[0][0];
    meta_ = meta_line("parado");
  }
  void update_live(const sensors::Snapshot& /*snapshot*/, const LiveExtra* extra) override {
    // Thrown before the card is touched, so the GPU entry keeps its dash and gains an error text,
    // while the other panels still have to be read.
    if (key() == "GPU") throw std::runtime_error("sem GPU");
    card_->set(force_live ? "forçado" : "normal");
    // Without a throttle value the line stays at "parado". That is how the test tells that CPU is
    // given one and MEMÓRIA is not.
    if (extra && extra->values.contains("throttle")) meta_->setText("com throttle");
  }
  void refresh_storage(const std::vector<Json>& devices,
                       const std::vector<Json>& volumes) override {
    meta_->setText(
        runtime::ui::q(fmt::format("{} unidade(s), {} volume(s)", devices.size(), volumes.size())));
  }

 private:
  StatCard* card_ = nullptr;
  QLabel* meta_ = nullptr;
};

// Shared with the capture threads, which may outlive a failed test.
struct Seen {
  // Counted on the capture thread and read by the test, hence atomic; the list of thread ids below
  // is guarded by mu instead.
  std::atomic<int> captures{0};
  std::mutex mu;
  std::vector<std::thread::id> listing_threads;
};

// A window with a recorded capture behind it. app is declared last and so destroyed first, while
// the clock and dialogs it points to still exist.
struct Rig {
  orvo::testing::TempDir dir;
  orvo::testing::FakeBotApi fake{pki().server_by_bundle_root};
  ManualScheduler clock;
  testing::ScriptedDialogs dialogs;
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  // A test may replace it, but only before make(), which copies it into the app's services.
  std::function<probe::CaptureReport(const probe::Progress&)> capture;
  std::unique_ptr<OrvoStressApp> app;

  Rig() {
    orvo::testing::test_app();
    UiDispatcher::instance();
    fs::create_directories(dir / "app");
    orvo::testing::write_pem_bundle(dir / "bundle.pem", {pki().bundle_root});
    // Holds the shared record by value and not the rig, so a capture still running when the rig is
    // gone has something valid to count in.
    capture = [seen = seen](const probe::Progress& progress) {
      ++seen->captures;
      return probe::run_capture(progress, recorded_env());
    };
  }

  OrvoStressApp& make() {
    AppServices s;
    s.scheduler = &clock;
    s.dialogs = &dialogs;
    s.profile = runtime::normal_boot_profile();
    s.logical_processors = 2;
    s.has_battery = false;
    // No motherboard reader: the identity is the capture summary's.
    s.inventory = std::make_shared<SystemInventoryFacade>(InventoryReaders{});
    for (const auto& tab : TABS) {
      s.panels.add(std::string(tab.key), [key = std::string(tab.key)](const PanelContext& c) {
        return new DumpPanel(c.host, key);
      });
    }
    s.read_snapshot = [] { return sensors::Snapshot{}; };
    // The failure has to end up in the dump as "_sensors_error" and not stop it.
    s.sensor_snapshot = []() -> sensors::SensorSnapshot {
      throw std::runtime_error("ponte parada");
    };
    s.delivery_folders = {dir / "app", dir / "user"};
    s.bot_api.base_url = fake.url();
    s.bot_api.trust = {.system_store_folder = std::nullopt, .ca_bundle = dir / "bundle.pem"};
    s.dump.run_capture = capture;
    // Notes the calling thread, so the test can tell that the drives are listed away from the UI
    // thread, and just once.
    s.dump.list_storage = [seen = seen] {
      const std::lock_guard lock(seen->mu);
      seen->listing_threads.push_back(std::this_thread::get_id());
      return DumpStorageListing{.devices = {Json{{"model", "WD"}}, Json{{"model", "KINGSTON"}}},
                                .volumes = {Json{{"root", "C:\\"}}}};
    };
    // The same fixed time as the capture, which makes the folder name predictable.
    s.dump.local_now = [] { return recorded_env().local_now(); };
    // The digits after the last colon of the address: one ending in :4433 gives 4433. The
    // connectivity probe then tries the loopback server, so the test needs no internet.
    const std::string port = fake.url().substr(fake.url().rfind(':') + 1);
    s.dump.delivery.probe = {.urls = {}, .tcp = {{"127.0.0.1", std::stoi(port)}}};
    // Waits asked for by the delivery return at once, so they add no time to the test.
    s.dump.delivery.sleep = [](double) {};
    app = std::make_unique<OrvoStressApp>(std::move(s));
    return *app;
  }

  // The event lines without their time stamps, from the first line of the dump.
  std::vector<std::string> dump_lines() const {
    std::vector<std::string> out;
    for (const auto& line : app->events()) {
      std::string text = line.substr(10);
      if (text.starts_with("DUMPS")) out.push_back(text);
    }
    return out;
  }
  // True for a line that begins with the prefix. "DUMPS OK" and "DUMPS: DUMP salvo" are therefore
  // different marks, and tests wait for the second, which comes later.
  bool logged(std::string_view prefix) const {
    for (const auto& l : dump_lines()) {
      if (l.starts_with(prefix)) return true;
    }
    return false;
  }
};

// The lines up to the end of the capture, in order. They are kept apart from finishing_lines()
// because "DUMPS OK" is logged between the two groups.
std::vector<std::string> start_and_capture_lines() {
  return {"DUMPS: capturando sensores + textos das abas…",
          "DUMPS: Capturando WMI / OEM / SensorHelper…",
          "DUMPS: " + std::string(probe::PROGRESS_DUMP),
          "DUMPS: " + std::string(probe::PROGRESS_OEM),
          "DUMPS: " + std::string(probe::PROGRESS_HELPER),
          "DUMPS: " + std::string(probe::PROGRESS_SUMMARY)};
}

// These are logged after "DUMPS OK", and after the line announcing the sending if there is one:
// the result callback is served before these last progress lines.
std::vector<std::string> finishing_lines() {
  return {"DUMPS: Atualizando SMART / unidades…", "DUMPS: Lendo textos das abas…",
          "DUMPS: DUMP salvo: " + std::string(kFolder)};
}

// No inventory reader is given, so maker and folder name come from the capture's summary, while
// the operator's name and e-mail come from the workshop profile saved below. One failing sensor
// reader, one failing panel and a missing battery are built in, and each has to leave its mark in
// the files without costing the others.
TEST(WorkshopDump, RecordedCaptureAndPanelsGiveTheFiveFilesUnderTheMachinesName) {
  Rig rig;
  OrvoStressApp& app = rig.make();
  delivery::UserProfile profile;
  profile.workshop_name = "Oficina do Zé";
  profile.email = "ze@oficina.com.br";
  orvo::testing::write_text(delivery::profile_path({rig.dir / "app", rig.dir / "user"}),
                            to_json(profile).dump());
  app.ensure_panel("ARMAZENAMENTO");  // the storage tab was opened: the dump lists the drives
  app.capture_workshop_dump();
  spin_until([&] { return rig.logged("DUMPS: DUMP salvo"); });

  auto expected = start_and_capture_lines();
  expected.emplace_back("DUMPS OK");
  for (auto& l : finishing_lines()) expected.push_back(l);
  EXPECT_EQ(rig.dump_lines(), expected) << "no channel: nothing about delivery";

  // The drives were listed once, on the capture thread, and reached the storage tab.
  {
    const std::lock_guard lock(rig.seen->mu);
    // The size is asserted first, since the next line reads the first element.
    ASSERT_EQ(rig.seen->listing_threads.size(), 1u);
    EXPECT_NE(rig.seen->listing_threads[0], std::this_thread::get_id());
  }
  EXPECT_EQ(app.storage_devices.size(), 2u);

  const fs::path folder = rig.dir / "app" / "DUMPS" / kFolder;
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"capture.json", "ui_panels.json", "ui_panels.txt",
                                          "capture.txt", "LEIA-ME.txt"}));

  const Json bundle = common::parse_json(orvo::testing::slurp(folder / "capture.json")).value();
  std::vector<std::string> keys;
  // The order of the keys is compared too, not just which ones exist.
  for (const auto& [k, v] : bundle.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"application", "generated_at", "folder", "identity",
                                            "api", "ui_panels"}));
  EXPECT_EQ(bundle["application"], "Orvo DozoriRired 1.0.0");
  EXPECT_EQ(bundle["generated_at"], "2024-05-01T14:03:22");
  EXPECT_EQ(bundle["folder"], folder.string());
  EXPECT_EQ(bundle["identity"]["manufacturer"], "LENOVO");
  EXPECT_EQ(bundle["identity"]["operator_email"], "ze@oficina.com.br");
  EXPECT_EQ(bundle["identity"]["operator_name"], "Oficina do Zé");
  // The recorded environment gives the same answers each time, so a second capture is a valid
  // yardstick for the one in the file.
  const probe::CaptureReport report = probe::run_capture({}, recorded_env());
  EXPECT_EQ(bundle["api"], probe::to_json(report));

  const Json panels = common::parse_json(orvo::testing::slurp(folder / "ui_panels.json")).value();
  // The panels are stored twice, inside the bundle and as a file of their own, and the two must
  // agree.
  EXPECT_EQ(panels, bundle["ui_panels"]);
  keys.clear();
  for (const auto& [k, v] : panels.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"_sensors_error", "CPU", "MEMÓRIA", "GPU", "MOTHERBOARD",
                                      "ARMAZENAMENTO", "BATERIA", "COMPLETO", "_identity_error"}));
  EXPECT_EQ(panels["_sensors_error"], "ponte parada");
  EXPECT_EQ(panels["CPU"]["kpis"]["Temperatura"], "forçado");
  EXPECT_EQ(panels["CPU"]["meta"], "com throttle");
  EXPECT_EQ(panels["MEMÓRIA"]["meta"], "parado");
  EXPECT_EQ(panels["GPU"]["update_live_error"], "sem GPU");
  EXPECT_EQ(panels["GPU"]["kpis"]["Temperatura"], "—");
  EXPECT_EQ(panels["ARMAZENAMENTO"]["meta"], "2 unidade(s), 1 volume(s)");
  EXPECT_EQ(panels["BATERIA"], (Json{{"panel", "BATERIA"}, {"skipped", "sem bateria"}}));
  // The dump switches force_live on to get fresh values and has to switch it off again, also on
  // the GPU panel, whose refresh threw.
  for (const auto& [k, panel] : app.panels()) EXPECT_FALSE(panel->force_live) << k;

  const std::string ui_txt = orvo::testing::slurp(folder / "ui_panels.txt");
  EXPECT_EQ(ui_txt, format_ui_txt(panels));
  // A skipped panel keeps its heading with nothing under it.
  EXPECT_NE(ui_txt.find("\n[BATERIA]\n\n[COMPLETO]\n"), std::string::npos);
  // The capture's text, an empty line, then the panels' text.
  EXPECT_EQ(orvo::testing::slurp(folder / "capture.txt"),
            probe::format_txt(report) + "\n\n" + ui_txt);
  const auto readme = common::split_lines(orvo::testing::slurp(folder / "LEIA-ME.txt"));
  ASSERT_EQ(readme.size(), 6u);
  EXPECT_EQ(readme[0], "DUMP Orvo Vantrex — sensores + textos das abas");
  EXPECT_TRUE(orvo::testing::slurp(folder / "LEIA-ME.txt").ends_with("(o que a UI mostrou).\n"));
}

TEST(WorkshopDump, AutomaticSendingLogsInOrderAndEndsInOneLine) {
  Rig rig;
  delivery::DeliverySettings kit;
  kit.auto_send_after_dump = true;
  kit.dumps_telegram = {.enabled = true, .bot_token = kToken, .chat_id = "-100777"};
  orvo::testing::write_text(rig.dir / "app" / "dump_delivery.json", to_json(kit).dump());
  OrvoStressApp& app = rig.make();
  app.capture_workshop_dump();
  // Either outcome ends the wait, so a failed sending shows up in the comparison below instead of
  // running into the time limit.
  spin_until([&] { return rig.logged("DUMPS: enviado") || rig.logged("DUMPS: envio"); });
  QCoreApplication::processEvents();

  auto expected = start_and_capture_lines();
  expected.emplace_back("DUMPS OK");
  expected.emplace_back("DUMPS: enviando (Telegram/e-mail)…");
  for (auto& l : finishing_lines()) expected.push_back(l);
  expected.emplace_back("DUMPS: enviado — Telegram OK");
  EXPECT_EQ(rig.dump_lines(), expected);
  // Exactly one document: the dump is sent once, with no repeat after success.
  std::size_t documents = 0;
  for (const auto& r : rig.fake.requests()) documents += r.method == "sendDocument" ? 1 : 0;
  EXPECT_EQ(documents, 1u);
  for (const auto& line : app.events()) EXPECT_EQ(line.find(kToken), std::string::npos);
}

TEST(WorkshopDump, OneDumpAtATimeAndNoneDuringARun) {
  Rig rig;
  OrvoStressApp& app = rig.make();
  // The flag alone is enough to refuse a dump, so no real run is started. It is lowered again for
  // the second half, and the log is cleared so that later counts start from nothing.
  app.run().running = true;
  app.capture_workshop_dump();
  EXPECT_EQ(rig.dump_lines(), (std::vector<std::string>{"DUMPS: pare o teste antes de capturar"}));
  EXPECT_FALSE(app.dump_busy());
  app.run().running = false;
  app.clear_events();

  app.capture_workshop_dump();
  EXPECT_TRUE(app.dump_busy());
  EXPECT_FALSE(app.dump_button()->isEnabled());
  EXPECT_EQ(app.dump_button()->text().toStdString(), "⇪  …");
  app.capture_workshop_dump();  // a second press while busy
  spin_until([&] { return rig.logged("DUMPS: DUMP salvo"); });
  // The count from the capture itself, besides the lines: a second press that started a dump
  // silently would show here.
  EXPECT_EQ(rig.seen->captures.load(), 1);
  std::size_t starts = 0;
  for (const auto& l : rig.dump_lines()) starts += l == start_and_capture_lines()[0] ? 1 : 0;
  EXPECT_EQ(starts, 1u);
  EXPECT_FALSE(app.dump_busy());
  EXPECT_TRUE(app.dump_button()->isEnabled());
  EXPECT_EQ(app.dump_button()->text().toStdString(), "⇪  DUMPS");
}

// Fails at two points, in the capture and when the folder is made. Both must end in one error
// line, no sign of success and a usable button.
TEST(WorkshopDump, AFailureEndsInExactlyOneErrorLine) {
  const struct {
    std::string name;
    bool capture_fails;
    std::string error_start;
  } cases[] = {
      {"capture", true, "DUMPS: erro — PowerShell travou"},
      {"folder", false, "DUMPS: erro — "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    if (c.capture_fails) {
      rig.capture = [](const probe::Progress&) -> probe::CaptureReport {
        throw std::runtime_error("PowerShell travou");
      };
    } else {
      // A plain file where the DUMPS folder belongs, so the folder cannot be created. The error
      // text then comes from the system, and only its beginning is compared.
      orvo::testing::write_text(rig.dir / "app" / "DUMPS", "not a folder");
    }
    OrvoStressApp& app = rig.make();
    app.capture_workshop_dump();
    spin_until([&] { return !app.dump_busy(); });
    // dump_busy() clears before the error line is written, and a stray second line could come
    // later still, so events are processed a while longer before counting.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::size_t errors = 0;
    for (const auto& l : rig.dump_lines()) errors += l.starts_with("DUMPS: erro — ") ? 1 : 0;
    EXPECT_EQ(errors, 1u);
    EXPECT_TRUE(rig.logged(c.error_start));
    EXPECT_FALSE(rig.logged("DUMPS OK"));
    EXPECT_FALSE(rig.logged("DUMPS: DUMP salvo"));
    EXPECT_TRUE(app.dump_button()->isEnabled());
  }
}

}  // namespace
}  // namespace orvo::window
