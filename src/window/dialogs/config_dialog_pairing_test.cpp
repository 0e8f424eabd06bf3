/*
 * Drives the Telegram pairing and the results-channel actions through the real main window and
 * settings dialog, over temporary folders and a loopback Bot API. The pairing tests press a button
 * by its caption, spin the event loop until a scripted box or a request shows up, and then compare
 * boxes, links and requests. Stored results are read back from disk, so both the live values and
 * what was saved are checked. Service calls and their settings reads run on other threads, which
 * is why pairing outcomes are awaited, while a refusal, save or disconnect is checked straight
 * after the click.
 */
#include "window/dialogs/config_dialog_pairing.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <regex>

#include "testing/loopback_https.h"
#include "testing/qt_test_app.h"
#include "testing/test_pki.h"
#include "testing/test_util.h"
#include "window/dialogs/config_dialog.h"
#include "window/run/dispatcher.h"
#include "window/shell/main_window.h"
#include "window/testing/scripted_dialogs.h"

namespace orvo::window {
namespace {

using common::Json;
using orvo::testing::CannedReply;
using orvo::testing::FakeBotApi;

// The word SECRET in it is what the pairing test searches the per-user file for, so a replacement
// token must keep that marker.
constexpr const char* kKitToken = "111:KIT-SECRET";

using orvo::testing::spin_until;

// Built on first use and then shared. The fake server's certificate and the bundle a Rig writes
// must come from this same instance, or the client could not verify the server.
const orvo::testing::TestPki& pki() {
  static const orvo::testing::TestPki shared;
  return shared;
}

// One entry of a getUpdates reply: a text message with the chat it came from. The pairing test
// feeds it a "/start" command followed by the code.
Json update(std::int64_t id, const std::string& text, Json chat) {
  return {{"update_id", id}, {"message", {{"text", text}, {"chat", std::move(chat)}}}};
}

// The main window over a program folder with the shop's kit (or none), a per-user folder and
// the loopback Bot API; every link the shell is asked to open is recorded.
struct Rig {
  orvo::testing::TempDir dir;
  FakeBotApi fake{pki().server_by_bundle_root};
  ManualScheduler clock;
  testing::ScriptedDialogs dialogs;
  std::vector<std::string> opened;
  // Declared last so that it is destroyed first: the window holds pointers to the clock and the
  // boxes, and its opener writes to the list of links.
  std::unique_ptr<OrvoStressApp> app;

  explicit Rig(bool kit = true) {
    UiDispatcher::instance();
    std::filesystem::create_directories(dir / "app");
    // Without the kit the program folder stays empty, so there is no bot token to be found.
    if (kit) {
      orvo::testing::write_text(dir / "app" / "dump_delivery.json",
                                R"({"dumps": {"telegram": {"enabled": true, "bot_token": ")" +
                                    std::string(kKitToken) + R"(", "chat_id": "-100200"}}})");
    }
    orvo::testing::write_pem_bundle(dir / "bundle.pem", {pki().bundle_root});
    AppServices s;
    s.scheduler = &clock;
    s.dialogs = &dialogs;
    s.profile = runtime::normal_boot_profile();
    s.logical_processors = 2;
    s.inventory = std::make_shared<SystemInventoryFacade>(InventoryReaders{});
    // Captures this, so a Rig must stay where it was built. Returning true reports that the link
    // was opened.
    s.open_url = [this](const std::string& url) {
      opened.push_back(url);
      return true;
    };
    // Program folder first, per-user folder second; the load_config calls in the tests pass the
    // two in the same order.
    s.delivery_folders = {dir / "app", dir / "user"};
    s.bot_api.base_url = fake.url();
    // With no system store given, trust rests on the bundle written above, which holds the root of
    // the fake server's certificate.
    s.bot_api.trust = {.system_store_folder = std::nullopt, .ca_bundle = dir / "bundle.pem"};
    app = std::make_unique<OrvoStressApp>(std::move(s));
  }

  // The reference holds until the dialog is closed and its deferred deletion has run; after that,
  // call this again.
  ConfigDialog& dialog() {
    app->open_config();
    return *app->config_dialog();
  }
  // Returns the first button whose caption matches exactly. A miss is recorded with ADD_FAILURE,
  // because the fatal ASSERT macros work only in functions returning void.
  QPushButton* button(ConfigDialog& d, const char* text) {
    for (auto* b : d.findChildren<QPushButton*>()) {
      if (b->text() == QString::fromUtf8(text)) return b;
    }
    ADD_FAILURE() << text;
    return nullptr;
  }
  std::size_t requests(const std::string& method) const {
    std::size_t n = 0;
    for (const auto& r : fake.requests()) n += r.method == method ? 1 : 0;
    return n;
  }
  // Empty while nothing has been written to the per-user folder, which is how a test tells that an
  // action saved nothing.
  std::optional<Json> user_telegram() const {
    return delivery::read_json_object_file(dir / "user" / "telegram.json");
  }
};

TEST(PairingCode, IsOrvoAndSixUpperHexDigitsFreshEachTime) {
  const std::regex shape("ORVO[0-9A-F]{6}");
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string code = make_pairing_code();
    EXPECT_TRUE(std::regex_match(code, shape)) << code;
    seen.insert(code);
  }
  // Six hexadecimal digits give 16,777,216 codes, so 20 draws are almost surely all different.
  // Asking for more than 15 tolerates a chance repeat and still fails a constant or short-cycled
  // source.
  EXPECT_GT(seen.size(), 15u);
}

TEST(PairingCode, BotNamesAreLettersDigitsAndUnderscoresFiveToThirtyTwo) {
  struct Case {
    std::string name;
    bool ok;
  };
  // Both ends of the length range are covered: 5 and 32 characters pass, 4 and 33 fail. The name
  // with \xc3\xa3 holds a letter outside ASCII as two UTF-8 bytes, which must not count as
  // letters.
  const Case cases[] = {
      {"bancada_bot", true},         {"Abc12", true},        {std::string(32, 'a'), true},
      {std::string(33, 'a'), false}, {"abcd", false},        {"", false},
      {"evil/bot", false},           {"bot?start=x", false}, {"bot name", false},
      {"b\xc3\xa3o_bot", false},     {"../../x_bot", false}, {"bot%2Fx", false},
  };
  for (const Case& c : cases) EXPECT_EQ(valid_bot_username(c.name), c.ok) << c.name;
}

TEST(TelegramPairing, PairsSavesTheChatAfterTheDialogClosedAndRefusesASecondMeanwhile) {
  orvo::testing::test_app();
  Rig rig;
  ConfigDialog& d = rig.dialog();
  rig.button(d, "Conectar Telegram")->click();
  // The box comes up only after getMe has been answered on another thread, so the click alone does
  // not produce it.
  spin_until([&] { return !rig.dialogs.boxes.empty(); });
  ASSERT_EQ(rig.dialogs.boxes.size(), 1u);
  const auto& box = rig.dialogs.boxes[0];
  EXPECT_EQ(box.title, "Conectar Telegram");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(box.text, m, std::regex("Código: (ORVO[0-9A-F]{6})$")));
  // Copied out now: the match points into the text of a box that sits in a growing list, and the
  // next press adds another box.
  const std::string code = m[1];
  // Link and box must carry the same code, because the bot start is recognised by it further down.
  EXPECT_EQ(rig.opened, std::vector<std::string>{"https://t.me/bancada_bot?start=" + code});
  EXPECT_EQ(rig.app->results_channel().pair_status.get(), "Aguardando conexão…");

  rig.dialogs.answer(0);
  // Waiting for the first poll places the second press in the middle of a pairing and not before
  // it.
  spin_until([&] { return rig.requests("getUpdates") > 0; });
  // While it waits, a second press is refused and asks nothing of the service.
  rig.button(d, "Conectar Telegram")->click();
  // Checked without spinning, since the refusal is given during the click itself.
  ASSERT_EQ(rig.dialogs.boxes.size(), 2u);
  EXPECT_EQ(rig.dialogs.boxes[1].title, "Telegram");
  EXPECT_NE(rig.dialogs.boxes[1].text.find("já está em andamento"), std::string::npos);
  EXPECT_EQ(rig.requests("getMe"), 1u);

  // The operator closes the dialog; the bot start still lands and is saved.
  d.close();
  // close() leaves the deletion pending. Flushing it here makes sure the dialog is gone before the
  // bot start is queued, so the outcome cannot have gone through its widgets.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_EQ(rig.app->config_dialog(), nullptr);
  rig.fake.queue("getUpdates", CannedReply::ok(Json::array({update(
                                   7, "/start " + code, {{"id", 555}, {"first_name", "Ana"}})})));
  // Owned by the main window's side, so this reference outlives the dialog closed above.
  ResultsChannel& channel = rig.app->results_channel();
  spin_until([&] { return !channel.pairing(); });
  EXPECT_EQ(channel.pair_status.get(), "Conectado · Ana · 555 · salvo");
  EXPECT_TRUE(channel.res_on.get());
  const auto saved = rig.user_telegram();
  ASSERT_TRUE(saved.has_value());
  const std::string text = saved->dump();
  // The per-user copy holds preferences only; the pairing is kept beside the program.
  EXPECT_EQ(text.find("555"), std::string::npos) << text;
  EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;  // the kit's token stays in the kit
  const delivery::DeliverySettings merged =
      delivery::load_config({rig.dir / "app", rig.dir / "user"});
  EXPECT_TRUE(merged.results.enabled);
  // The kit file names -100200 as the chat for dumps, so 555 here can only come from the pairing.
  EXPECT_EQ(merged.results.telegram.chat_id, "555");
  EXPECT_TRUE(merged.results.attach_screenshot);

  // A new dialog shows the stored chat.
  ConfigDialog& again = rig.dialog();
  auto* status = again.findChild<QLabel*>(QStringLiteral("pair_status"));
  ASSERT_NE(status, nullptr);
  // Rebuilt from the stored values, the line has the chat id but no longer the name Ana, which was
  // shown only when the pairing landed.
  EXPECT_EQ(status->text(), QStringLiteral("Conectado · 555"));
  again.close();
}

TEST(TelegramPairing, ABotNameThatIsNotABotNameOpensNothing) {
  orvo::testing::test_app();
  // Three ways to have no usable name: characters that would change the link's path and query,
  // three letters where five are the minimum, and no username at all. Each gets a fresh Rig, so
  // requests and links are counted from zero.
  for (const Json& me : {Json{{"id", 1}, {"is_bot", true}, {"username", "x/../evil?start=1"}},
                         Json{{"id", 1}, {"is_bot", true}, {"username", "abc"}},
                         Json{{"id", 1}, {"is_bot", true}}}) {
    Rig rig;
    rig.fake.queue("getMe", CannedReply::ok(me));
    ConfigDialog& d = rig.dialog();
    rig.button(d, "Conectar Telegram")->click();
    spin_until([&] { return !rig.dialogs.boxes.empty(); });
    ASSERT_EQ(rig.dialogs.boxes.size(), 1u) << me.dump();
    EXPECT_EQ(rig.dialogs.boxes[0].title, "Telegram");
    EXPECT_EQ(rig.dialogs.boxes[0].text,
              "Não foi possível conectar ao Telegram.\nVerifique internet / firewall (127.0.0.1) "
              "ou fale com o suporte.");
    EXPECT_TRUE(rig.opened.empty());
    EXPECT_EQ(rig.requests("getUpdates"), 0u);
    // Read as soon as the box is there, so the pairing must already have been released by then;
    // otherwise the next press would be refused.
    EXPECT_FALSE(rig.app->results_channel().pairing());
    d.close();
  }
}

TEST(TelegramPairing, WithoutAKitTokenNothingIsAskedOfTheService) {
  orvo::testing::test_app();
  Rig rig(/*kit=*/false);
  ConfigDialog& d = rig.dialog();
  rig.button(d, "Conectar Telegram")->click();
  // Awaited even though no request is made, because the settings are read on another thread as
  // well.
  spin_until([&] { return !rig.dialogs.boxes.empty(); });
  ASSERT_EQ(rig.dialogs.boxes.size(), 1u);
  EXPECT_EQ(rig.dialogs.boxes[0].text,
            "Não foi possível conectar.\nConfirme que o pendrive tem dump_delivery.json (kit da "
            "oficina) e fale com o suporte.");
  // The token is looked up before any call, so not even getMe goes out.
  EXPECT_TRUE(rig.fake.requests().empty());
  d.close();
}

TEST(TelegramPairing, SaveAndDisconnectKeepTheChat) {
  orvo::testing::test_app();
  Rig rig;
  ResultsChannel& channel = rig.app->results_channel();
  ConfigDialog& d = rig.dialog();
  // Boxes are answered as they appear, so each click runs to its end and the last box tells the
  // outcome.
  rig.dialogs.auto_answer = true;

  // Nothing to disconnect yet: nothing is written.
  rig.button(d, "Desconectar")->click();
  EXPECT_EQ(rig.dialogs.boxes.back().text, "Nenhuma conexão ativa para desconectar.");
  EXPECT_FALSE(rig.user_telegram().has_value());

  // Sending on without a chat is written, with the warning; the name is saved trimmed.
  channel.res_on.set(true);
  channel.res_label.set("  Bancada 2 ");
  rig.button(d, "Salvar")->click();
  EXPECT_EQ(rig.dialogs.boxes.back().text, "Ainda não conectado.\nUse «Conectar Telegram».");
  // Read back through both folders, so this checks what was stored and not the values set above.
  delivery::DeliverySettings stored = delivery::load_config({rig.dir / "app", rig.dir / "user"});
  EXPECT_TRUE(stored.results.enabled);
  EXPECT_EQ(stored.results.workshop_label, "Bancada 2");

  // Stands in for a finished pairing: with a chat present, the same button saves without the
  // warning.
  channel.res_tg_chat.set("555");
  rig.button(d, "Salvar")->click();
  EXPECT_EQ(rig.dialogs.boxes.back().text, "Configuração salva.");

  rig.button(d, "Desconectar")->click();
  EXPECT_EQ(rig.dialogs.boxes.back().text, "Envio desligado. Chat preservado.");
  EXPECT_EQ(channel.pair_status.get(), "Desconectado · chat salvo 555");
  stored = delivery::load_config({rig.dir / "app", rig.dir / "user"});
  // Disconnecting only turns sending off. The chat id stays stored, so sending can be turned on
  // again without a new pairing.
  EXPECT_FALSE(stored.results.enabled);
  EXPECT_EQ(stored.results.telegram.chat_id, "555");
  d.close();

  // Reopened: the chat is saved, sending is off.
  ConfigDialog& again = rig.dialog();
  // Building the dialog reads the stored channel afresh. The same chat reads "Conectado" when
  // sending is on and "Chat salvo" when it is off.
  EXPECT_EQ(channel.pair_status.get(), "Chat salvo · 555 (ative o envio)");
  EXPECT_FALSE(channel.res_on.get());
  again.close();
}

}  // namespace
}  // namespace orvo::window
