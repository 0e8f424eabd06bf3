#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSize>
#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "common/numbers.h"
#include "delivery/delivery_settings.h"
#include "platform/files.h"
#include "testing/loopback_https.h"
#include "testing/qt_test_app.h"
#include "testing/test_pki.h"
#include "testing/test_util.h"
#include "window/run/dispatcher.h"
#include "window/shell/main_window.h"
#include "window/testing/run_by_hand.h"
#include "window/testing/scripted_dialogs.h"

namespace orvo::window {
namespace {

namespace fs = std::filesystem;
using common::Json;
using orvo::testing::BotRequest;
using orvo::testing::CannedReply;

// Two tests depend on its exact text: it is written into the settings, and the event lines are
// then searched for it, since the token must not reach the log.
constexpr const char* kToken = "123456789:AAFakeTokenFor-the_tests";

// Built on the first call and shared by the rigs after that. The server's identity and the root
// written to bundle.pem have to come from the same instance, or the client could not verify the
// loopback server.
const orvo::testing::TestPki& pki() {
  static const orvo::testing::TestPki shared;
  return shared;
}

using orvo::testing::spin_until;

struct Rig {
  orvo::testing::TempDir dir;
  orvo::testing::FakeBotApi fake{pki().server_by_bundle_root};
  ManualScheduler clock{1000};
  testing::ScriptedDialogs dialogs;
  std::unique_ptr<OrvoStressApp> app;
  // Read when the result window is about to be shown, not in make(), so a test may still set it
  // once the app exists.
  bool window_fails = false;
  // Large enough for a picture to be taken; the test with 30 x 30 gets none.
  QSize window_size{320, 200};

  Rig() {
    // Qt needs its application object before any widget exists, and the dispatcher is first
    // touched here, on the test's thread, rather than from a delivery thread.
    orvo::testing::test_app();
    UiDispatcher::instance();
    fs::create_directories(dir / "app");
    orvo::testing::write_pem_bundle(dir / "bundle.pem", {pki().bundle_root});
  }

  // The results channel paired on this PC, with the pass and fail options given.
  void pair(bool send_on_pass = true) {
    delivery::DeliverySettings kit;
    kit.results.enabled = true;
    kit.results.send_on_pass = send_on_pass;
    kit.results.telegram = {.enabled = true, .bot_token = kToken, .chat_id = "-100777"};
    // Goes into the first of the delivery folders. It may be called before or after make(): the
    // settings are looked up when a message is due, which the cases paired during the run rely on.
    orvo::testing::write_text(dir / "app" / "dump_delivery.json", to_json(kit).dump());
  }

  OrvoStressApp& make() {
    AppServices s;
    s.scheduler = &clock;
    s.dialogs = &dialogs;
    s.profile = runtime::normal_boot_profile();
    s.logical_processors = 2;
    s.inventory = std::make_shared<SystemInventoryFacade>(InventoryReaders{});
    s.app_dir = dir / "program";
    s.user_dir = dir / "user";
    s.delivery_folders = {dir / "app", dir / "user"};
    s.bot_api.base_url = fake.url();
    // Without a system store, trust rests on bundle.pem alone, so the connection to the loopback
    // server does not depend on the certificates of the PC running the test.
    s.bot_api.trust = {.system_store_folder = std::nullopt, .ca_bundle = dir / "bundle.pem"};
    // A fixed reading, so the test can recognise 77 % as the one the window kept.
    s.read_live = [] {
      inventory::BatteryLive live;
      live.percent = 77.0;
      live.plugged = true;
      return live;
    };
    // A health reader that fails: the run and its messages are expected to go on without it.
    s.read_health = []() -> inventory::BatteryHealth { throw std::runtime_error("sem bateria"); };
    // Starts from the system's hooks and replaces the drive listing alone, so the START text can
    // be searched for a known model.
    StorageHooks hooks = StorageHooks::system();
    hooks.list_devices = [] { return std::vector<Json>{Json{{"model", "WD SN770"}}}; };
    s.storage_hooks = hooks;
    s.result_window = [this](OrvoStressApp& a, const FinishedRun&) {
      // Failing here makes the app fall back on its plain message box, and the delivery then
      // counts from the closing of that box.
      if (window_fails) throw std::runtime_error("sem fontes");
      auto* w = new QWidget(&a, Qt::Window);
      w->setAttribute(Qt::WA_DeleteOnClose);
      w->resize(window_size);
      w->show();
      a.keep_result_popup(w);
    };
    // Must come before the move below, which leaves s without dependable contents.
    fs::create_directories(s.app_dir);
    app = std::make_unique<OrvoStressApp>(std::move(s));
    return *app;
  }

  // Needs make() first. START goes out only if the channel is paired by now; otherwise the
  // hand-off gets no run id and a line says the channel is off.
  void start_run() {
    clock.advance(6000);  // past the start-up jobs
    testing::begin_by_hand(*app, clock, "CPU");
    app->maybe_deliver_start();
  }
  // The finish, the result window 50 ms later and the delivery 600 ms after that.
  void finish_and_show() {
    app->finish_test();
    clock.advance(50);
    clock.advance(kResultDeliveryDelayMs);
  }

  // Matching lines in log order. The first ten characters of an event line are its time stamp and
  // are cut before the comparison. Give prefixes that do not overlap: a line that matches two of
  // them is listed twice.
  std::vector<std::string> lines(std::initializer_list<std::string_view> prefixes) const {
    std::vector<std::string> out;
    for (const auto& line : app->events()) {
      const std::string text = line.substr(10);
      for (auto p : prefixes) {
        if (text.starts_with(p)) out.push_back(text);
      }
    }
    return out;
  }
  // START logs under "Telegram" and END under "Resultado:", so both are needed to see a run's
  // messages. The RAM list's lines begin with "Preparar RAM" and stay out.
  std::vector<std::string> delivery_lines() const { return lines({"Telegram", "Resultado:"}); }
  bool logged(std::string_view prefix) const { return !lines({prefix}).empty(); }
  std::vector<std::string> methods() const {
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) out.push_back(r.method);
    return out;
  }
};

// Reads the verdict from the report on disk, so it can be called only once finish_test() has set
// the report path.
std::string report_result(const OrvoStressApp& app) {
  const auto report = common::parse_json(*platform::read_file(*app.report_path())).value();
  return report["result"].get<std::string>();
}

TEST(RunDeliveryHandoff, StartThenEndAsReplyThePictureAsReplyToEndAndTheReactionSwap) {
  Rig rig;
  rig.pair();
  OrvoStressApp& app = rig.make();
  rig.start_run();
  // Copied now, because the hand-off drops the id once END is through.
  const std::string id = app.delivery_handoff().run_id.value();
  ASSERT_TRUE(spin_until([&] { return rig.logged("Telegram: INÍCIO OK"); }));
  EXPECT_EQ(app.battery_live()->percent, 77.0) << "the first reading is kept by the window";
  EXPECT_EQ(app.storage_devices.size(), 1u);
  // END's text takes its extremes from these: the highest, 88.4, is shown as 88 and the lowest as
  // 61. The order is mixed so that neither extreme is simply the last sample.
  for (const double t : {61.0, 88.4, 70.0}) app.run().samples.push_back({{"cpu_temperature_c", t}});

  rig.finish_and_show();
  // This line comes after END's last call, so the list of methods read below already holds the
  // swapped reaction.
  ASSERT_TRUE(spin_until([&] { return rig.logged("Resultado: Telegram"); }));
  EXPECT_EQ(
      rig.delivery_lines(),
      (std::vector<std::string>{"Telegram: INÍCIO id=" + id + "…", "Telegram: INÍCIO OK · id=" + id,
                                "Resultado: enviando FIM ao Telegram · id=" + id + "…",
                                "Resultado: Telegram FIM OK (com print)"}));
  ASSERT_EQ(rig.methods(),
            (std::vector<std::string>{"sendMessage", "setMessageReaction", "sendMessage",
                                      "sendPhoto", "setMessageReaction"}));
  const auto r = rig.fake.requests();
  const std::string start_id = "100", end_id = "101";
  EXPECT_NE(r[0].field("text").find(id), std::string::npos);
  EXPECT_NE(r[0].field("text").find("WD SN770"), std::string::npos);
  // Reactions carry a JSON body, unlike the messages and the picture, whose values are read as
  // fields.
  const Json hourglass = common::parse_json(r[1].http.body).value();
  const Json swapped = common::parse_json(r[4].http.body).value();
  EXPECT_EQ(hourglass["message_id"], 100);
  EXPECT_EQ(hourglass["reaction"][0]["emoji"], "\u23f3");
  EXPECT_EQ(r[2].field("reply_to_message_id"), start_id);
  EXPECT_NE(r[2].field("text").find("CPU máx 88°C · mín 61°C"), std::string::npos)
      << "END reads the run's samples after the report took its copy";
  EXPECT_EQ(r[3].field("reply_to_message_id"), end_id);
  EXPECT_EQ(swapped["message_id"], 100);
  // The expected emoji is worked out from the verdict in the report, so the test holds whichever
  // verdict these samples lead to.
  EXPECT_EQ(swapped["reaction"][0]["emoji"],
            std::string(delivery::verdict_reaction(report_result(app))));

  // The report carries the run's id; the hand-off forgets it and the picture is gone.
  const auto report = common::parse_json(*platform::read_file(*app.report_path())).value();
  EXPECT_EQ(report["run_id"], id);
  EXPECT_FALSE(app.delivery_handoff().run_id);
  EXPECT_FALSE(app.delivery_handoff().start_message_id);
  // The hand-off reports ids and outcomes in the log, but the bot's token must not be among them.
  for (const auto& l : app.events()) EXPECT_EQ(l.find(kToken), std::string::npos);
}

// A result window that gives no picture (too small to be worth one): END still goes as a reply,
// the reaction is still swapped, and END's line says the picture is missing.
TEST(RunDeliveryHandoff, APictureThatCannotBeTakenLeavesEndToGoAndItsLineSaysSo) {
  Rig rig;
  rig.pair();
  // The window still opens and still leads to the delivery; only the picture fails. That is why
  // the line reads "print indisponível", while a run without any window reads just "só texto".
  rig.window_size = {30, 30};
  OrvoStressApp& app = rig.make();
  rig.start_run();
  const std::string id = app.delivery_handoff().run_id.value();
  ASSERT_TRUE(spin_until([&] { return rig.logged("Telegram: INÍCIO OK"); }));
  rig.finish_and_show();
  ASSERT_TRUE(spin_until([&] { return rig.logged("Resultado: Telegram"); }));
  EXPECT_EQ(rig.delivery_lines().back(),
            "Resultado: Telegram FIM OK (só texto — print indisponível)");
  // One call fewer than on the full path: sendPhoto is left out, and the swap follows END
  // directly.
  ASSERT_EQ(rig.methods(), (std::vector<std::string>{"sendMessage", "setMessageReaction",
                                                     "sendMessage", "setMessageReaction"}));
  EXPECT_EQ(rig.fake.requests()[2].field("reply_to_message_id"), "100");
  EXPECT_NE(rig.fake.requests()[2].field("text").find(id), std::string::npos);
}

// START's request is held open at the server, so END falls due while there is no message id to
// reply to. It has to be parked in pending_finish and leave by itself once START has come back.
TEST(RunDeliveryHandoff, AResultShownWhileStartIsUnderWayWaitsForIt) {
  Rig rig;
  rig.pair();
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  // Blocks the thread that serves the request, not the test's, which has to go on to set release.
  // The flag stays true afterwards, so END's own sendMessage passes without waiting.
  rig.fake.on_request([&](const BotRequest& r) {
    if (r.method != "sendMessage") return;
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return release; });
  });
  OrvoStressApp& app = rig.make();
  rig.window_fails = true;  // the plain box stands in: the delivery follows its closing
  rig.start_run();
  app.finish_test();
  rig.clock.advance(50);
  // The box stands in for the result window 50 ms after the finish. Nothing is due until it is
  // answered, so the clock is moved on only after answer().
  ASSERT_EQ(rig.dialogs.boxes.size(), 1u);
  rig.dialogs.answer(0);
  rig.clock.advance(kPlainResultDeliveryDelayMs);
  EXPECT_TRUE(app.delivery_handoff().pending_finish);
  EXPECT_EQ(rig.delivery_lines().back(), "Resultado: aguardando INÍCIO do Telegram…");
  {
    // Set under the mutex, so the change cannot slip in between the waiter's check and its sleep,
    // where the wake-up would be lost.
    const std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(spin_until([&] { return rig.logged("Resultado: Telegram"); }));
  EXPECT_EQ(rig.delivery_lines().back(), "Resultado: Telegram FIM OK (só texto)")
      << "no result window, no picture";
  const auto r = rig.fake.requests();
  ASSERT_EQ(rig.methods(), (std::vector<std::string>{"sendMessage", "setMessageReaction",
                                                     "sendMessage", "setMessageReaction"}));
  EXPECT_EQ(r[2].field("reply_to_message_id"), "100");
}

// A second run started while the first run's END is on its way and its report is still being
// rendered: each late hand-back reaches the record of the run it belongs to. The END of the first
// run neither unties the second run's START nor writes its lines into the second run's record.
TEST(RunDeliveryHandoff, ASecondRunStartedWhileTheFirstFinishesLeavesEachRecordItsOwn) {
  Rig rig;
  rig.pair();
  OrvoStressApp& app = rig.make();
  rig.start_run();
  ASSERT_TRUE(spin_until([&] { return rig.logged("Telegram: INÍCIO OK"); }));
  // Holding the record keeps the first run readable after the app has moved on to the second.
  const std::shared_ptr<RunState> first = app.current_run();
  const std::string first_id = first->handoff.run_id.value();
  first->samples.push_back({{"cpu_temperature_c", 61.0}});

  // The finish, the result window and END's thread, with no event processed: the report's
  // rendering and END can only come back after the next run has begun.
  rig.finish_and_show();
  // Taken while the first run is still the current one; the second has no report of its own in
  // this test.
  const std::filesystem::path first_report = app.report_path().value();
  // Shows that the rendering is still out when the second run begins; without that the test would
  // not cover the overlap.
  EXPECT_EQ(app.renders_pending(), 1);
  testing::begin_by_hand(app, rig.clock, "MEMÓRIA");
  app.maybe_deliver_start();
  const std::shared_ptr<RunState> second = app.current_run();
  ASSERT_NE(second, first);
  const std::string second_id = second->handoff.run_id.value();

  // Looks in one run's own record rather than in app.events(), since the question here is which
  // record a line landed in.
  auto logged_in = [](const RunState& run, std::string_view prefix) {
    const auto lines = run.events.all();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.substr(10).starts_with(prefix);
    });
  };
  // END's outcome line, in whichever record it lands, and the second START's.
  ASSERT_TRUE(spin_until([&] {
    return (logged_in(*first, "Resultado: Telegram") ||
            logged_in(*second, "Resultado: Telegram")) &&
           logged_in(*second, "Telegram: INÍCIO OK") && app.renders_pending() == 0;
  }));
  EXPECT_TRUE(logged_in(*first, "Resultado: Telegram FIM OK"));

  EXPECT_EQ(app.delivery_handoff().run_id, second_id) << "the first END untied the second run";
  EXPECT_TRUE(app.delivery_handoff().start_message_id);
  EXPECT_FALSE(first->handoff.run_id) << "the first run's END unties its own run";
  // The second run is not finished here, so a "Resultado" line in its record, or one with the
  // first run's id, could only have come from the first run.
  for (const std::string& line : second->events.all()) {
    EXPECT_EQ(line.find(first_id), std::string::npos) << line;
    EXPECT_FALSE(line.substr(10).starts_with("Resultado")) << line;
  }
  EXPECT_TRUE(logged_in(*first, "Resultado: enviando FIM ao Telegram · id=" + first_id));
  EXPECT_TRUE(first->samples.empty()) << "moved into its report";
  ASSERT_TRUE(first->finished_samples);
  EXPECT_EQ(first->finished_samples->size(), 1u) << "the report keeps its run's samples";
  // The rendering wrote its files into the first run's report and nowhere else.
  const auto report = common::parse_json(*platform::read_file(first_report)).value();
  EXPECT_EQ(report["run_id"], first_id);
  EXPECT_TRUE(report.contains("report_files"));
  EXPECT_FALSE(second->report_path);
  const auto r = rig.fake.requests();
  // Two STARTs, one END and the first hourglass make at least four. Calls of the two runs may
  // interleave, so END is found by its text and not by its position.
  ASSERT_GE(r.size(), 4u);
  const auto end = std::find_if(r.begin(), r.end(), [&](const BotRequest& q) {
    return q.method == "sendMessage" && q.field("text").find("FIM · ") != std::string::npos;
  });
  ASSERT_NE(end, r.end());
  // 100 is the first run's START, which was confirmed before the second run sent anything.
  EXPECT_EQ(end->field("reply_to_message_id"), "100") << "END replies to its own run's START";
}

// A service that refuses everything: each message ends in one line, the run's result, its
// report and the status chip stay as the finish left them, and END still goes without a reply.
TEST(RunDeliveryHandoff, AFailingServiceLeavesTheRunAloneAndEndsInOneLineEach) {
  Rig rig;
  rig.pair();
  // START takes the first refusal and END the second. Refusing only one would let END succeed.
  for (int i = 0; i < 2; ++i) rig.fake.queue("sendMessage", CannedReply::not_ok("Bad Gateway"));
  rig.fake.queue("sendPhoto", CannedReply::not_ok("Bad Gateway"));
  OrvoStressApp& app = rig.make();
  rig.start_run();
  ASSERT_TRUE(spin_until([&] { return rig.logged("Telegram: INÍCIO falhou"); }));
  app.finish_test();
  // Both are taken between the finish and the delivery, so the later comparison shows what the
  // delivery alone did to them.
  const std::string report_before = *platform::read_file(*app.report_path());
  const std::string chip = app.status_var().get();
  rig.clock.advance(50);
  rig.clock.advance(kResultDeliveryDelayMs);
  ASSERT_TRUE(spin_until([&] { return rig.logged("Resultado: Telegram"); }));
  const auto lines = rig.delivery_lines();
  // One line announcing each message and one for its outcome, so the outcomes sit at 1 and 3.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[1].starts_with("Telegram: INÍCIO falhou — ")) << lines[1];
  EXPECT_TRUE(lines[3].starts_with("Resultado: Telegram falhou — ")) << lines[3];
  EXPECT_EQ(*platform::read_file(*app.report_path()), report_before);
  EXPECT_EQ(app.status_var().get(), chip);
  EXPECT_FALSE(app.run().running);
  const auto r = rig.fake.requests();
  // END follows directly on the refused START: with no message there is nothing to put a reaction
  // on.
  ASSERT_GE(r.size(), 2u);
  EXPECT_EQ(r[1].method, "sendMessage");
  EXPECT_EQ(r[1].field("reply_to_message_id"), "") << "START has no id to reply to";
}

// Every case starts its run unpaired, so no run id exists and the settings found at the end
// decide. Never paired gives the off line; paired with passes unsent gives no line and no request;
// paired with passes sent gives a bare END without reply, reaction or picture.
TEST(RunDeliveryHandoff, WithoutTheChannelAtStartOnlyThePassAndFailOptionsDecide) {
  const struct {
    std::string name;
    bool paired_at_end;
    bool send_on_pass;
    std::vector<std::string> end_lines;
    std::size_t requests;
  } cases[] = {
      {"never paired", false, true, {std::string(kEndOffLine)}, 0},
      {"paired during the run, passes not sent", true, false, {}, 0},
      {"paired during the run",
       true,
       true,
       {"Resultado: enviando FIM ao Telegram…", "Resultado: Telegram FIM OK (só texto)"},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    OrvoStressApp& app = rig.make();
    rig.start_run();
    EXPECT_FALSE(app.delivery_handoff().run_id);
    if (c.paired_at_end) rig.pair(c.send_on_pass);
    // Handed over directly instead of through finish_test(), so the verdict is surely PASS, the
    // one send_on_pass applies to, and no result window takes part.
    app.maybe_deliver_result("PASS", 65.0, std::nullopt);
    // Waiting only makes sense where a message is due; the other cases would sit out the whole
    // time limit.
    if (c.requests > 0) spin_until([&] { return rig.logged("Resultado: Telegram"); });
    std::vector<std::string> expected{std::string(kStartOffLine)};
    expected.insert(expected.end(), c.end_lines.begin(), c.end_lines.end());
    EXPECT_EQ(rig.delivery_lines(), expected);
    EXPECT_EQ(rig.fake.requests().size(), c.requests);
    for (const auto& r : rig.fake.requests()) {
      EXPECT_EQ(r.method, "sendMessage") << "no reaction without a START";
      EXPECT_EQ(r.field("reply_to_message_id"), "");
    }
  }
}

// The list the pop-up took before the run stands: no capture, and the report carries it.
TEST(RamConsumers, AListHeldBeforeTheRunIsNotRetakenAndReachesTheReport) {
  // The held list has made-up contents, so a fresh capture could not pass for it when the report
  // is compared.
  Rig rig;
  OrvoStressApp& app = rig.make();
  engines::RamConsumerSnapshot held;
  held.free_gb = 3.25;
  held.top = {{.name = "teams.exe", .mb = 800.0, .pids = {42}, .safe = true, .count = 1}};
  app.ram_consumers_snapshot = held;
  rig.clock.advance(6000);
  testing::begin_by_hand(app, rig.clock, "MEMÓRIA");
  app.capture_ram_consumers_for_report();
  // Gives an unwanted capture time to come back and log. Checking for the absent line straight
  // after the call would prove little, as a capture logs later.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_TRUE(rig.lines({"RAM: snapshot"}).empty());
  app.finish_test();
  const auto report = common::parse_json(*platform::read_file(*app.report_path())).value();
  EXPECT_EQ(report["ram_consumers"], engines::to_json(held));
}

// This one captures the memory of the PC it runs on, so the count and the free memory in the
// expected line come from the snapshot and are not fixed numbers.
TEST(RamConsumers, TheCaptureLogsTheCountAndTheFreeMemory) {
  Rig rig;
  OrvoStressApp& app = rig.make();
  app.capture_ram_consumers_for_report();
  ASSERT_TRUE(spin_until([&] { return rig.logged("RAM: snapshot apps"); }));
  ASSERT_TRUE(app.ram_consumers_snapshot);
  const engines::RamConsumerSnapshot& s = *app.ram_consumers_snapshot;
  EXPECT_GT(s.total_gb, 0.0);
  EXPECT_EQ(
      rig.lines({"RAM: snapshot apps"}),
      (std::vector<std::string>{"RAM: snapshot apps em memória (" + std::to_string(s.top.size()) +
                                ") · livre ~" + common::float_repr(s.free_gb) + " GB"}));
}

// Three ways through one call: with no list it refuses at once and leaves the callback alone; with
// a list but no pairing the refusal comes later through the callback; once paired the list is
// sent.
TEST(RamConsumers, TheMessageWithoutPairingOrSnapshotAndWithTheNote) {
  Rig rig;
  OrvoStressApp& app = rig.make();
  EXPECT_EQ(
      app.send_ram_consumers_telegram(
          std::nullopt, "", [](const std::string&) { ADD_FAILURE() << "no call without a list"; }),
      "Telegram: sem snapshot");

  engines::RamConsumerSnapshot list;
  list.free_gb = 8.0;
  list.total_gb = 16.0;
  list.top = {{.name = "chrome.exe", .mb = 1500.0, .pids = {7}, .safe = true, .count = 1}};
  std::vector<std::string> statuses;
  // The return value is only the first status. The outcome arrives through the callback when
  // events are processed, and is logged as well, after "Preparar RAM: ".
  EXPECT_EQ(app.send_ram_consumers_telegram(list, "",
                                            [&](const std::string& s) { statuses.push_back(s); }),
            "Telegram: enviando…");
  ASSERT_TRUE(spin_until([&] { return statuses.size() == 1; }));
  EXPECT_EQ(statuses[0], "Telegram: sem pareamento (Config → Conectar)");
  EXPECT_EQ(
      rig.lines({"Preparar RAM"}),
      (std::vector<std::string>{"Preparar RAM: Telegram: sem pareamento (Config → Conectar)"}));

  rig.pair();
  app.ram_consumers_snapshot = list;
  // No list is passed, so the one held by the app is used; finding chrome.exe in the text confirms
  // it.
  app.send_ram_consumers_telegram(std::nullopt, std::string(kAfterClosingNote),
                                  [&](const std::string& s) { statuses.push_back(s); });
  ASSERT_TRUE(spin_until([&] { return statuses.size() == 2; }));
  EXPECT_EQ(statuses[1], "Telegram: lista enviada");
  // A single request in all: the unpaired attempt before it did not reach the server.
  ASSERT_EQ(rig.methods(), (std::vector<std::string>{"sendMessage"}));
  const std::string text = rig.fake.requests()[0].field("text");
  EXPECT_NE(text.find("chrome.exe"), std::string::npos);
  EXPECT_NE(text.find(". · depois de fechar apps.</i>"), std::string::npos) << text;
  EXPECT_EQ(rig.fake.requests()[0].field("reply_to_message_id"), "");
}

}  // namespace
}  // namespace orvo::window
