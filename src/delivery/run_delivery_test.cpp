/*
 * Drives the START and END calls over HTTPS against a fake Bot API on the loopback interface, then
 * reads that server's request log to check which methods were called, in what order and with which
 * fields. The fixture owns the temporary folder, the server and ready settings; replies queued on
 * the server stand for the service's failures. The later tests cover long texts cut near markup,
 * and settings loaded from folders in which the user has placed files.
 */
#include "delivery/run_delivery.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/text.h"
#include "testing/loopback_https.h"
#include "testing/test_pki.h"
#include "testing/test_util.h"

namespace orvo::delivery {
namespace {

using common::Json;
using orvo::testing::BotRequest;
using orvo::testing::CannedReply;
using orvo::testing::FakeBotApi;
using orvo::testing::TempDir;
using orvo::testing::TestPki;

// The failure test searches error texts for the AAFakeToken part of this value, so the two must
// change together.
constexpr const char* kToken = "123456789:AAFakeTokenFor-the_tests";

// Gives each test a running fake server, options that point at it and enabled results settings
// with chat -100777. Tests that need other settings change a copy, or pass none so that the
// folders in options_ are read.
class RunDelivery : public ::testing::Test {
 protected:
  RunDelivery() : fake_(pki().server_by_bundle_root) {
    // The fake server's certificate is checked against this bundle, with no system store folder
    // given, so the tests do not depend on the machine's own certificates.
    orvo::testing::write_pem_bundle(dir_ / "bundle.pem", {pki().bundle_root});
    options_.api.base_url = fake_.url();
    options_.api.trust = {.system_store_folder = std::nullopt, .ca_bundle = dir_ / "bundle.pem"};
    options_.context.folders = {.app_dir = dir_ / "app", .user_dir = dir_ / "user"};
    settings_.results.enabled = true;
    settings_.results.workshop_label = "Loja Centro";
    settings_.results.telegram = {.enabled = true, .bot_token = kToken, .chat_id = "-100777"};
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a test sends it.
    std::ofstream(shot_, std::ios::binary) << "\x89PNG\r\n\x1a\nfake";
  }

  // Built on first use and then shared by the tests of the process, so the keys and certificates
  // are not made again for each one.
  static const TestPki& pki() {
    static const TestPki shared;
    return shared;
  }

  // A start id also sets force_screenshot to true, as for a run that had a START. Without one it
  // stays empty, and the settings decide on both the message and the picture.
  ResultDelivery end(std::string code, std::optional<std::int64_t> start_id) const {
    return {.verdict_code = std::move(code),
            .test_name = "CPU",
            .elapsed_s = 65,
            .identity = {{"model", "Latitude"}},
            .extras = {{"operator_name", "Ana"}},
            .screenshot = shot_,
            .force_screenshot = start_id.has_value() ? std::optional(true) : std::nullopt,
            .run_id = "1A2B",
            .start_message_id = start_id};
  }

  // The method names in the order the server logged them, so one comparison checks the sequence
  // and that nothing extra was sent.
  std::vector<std::string> methods() const {
    std::vector<std::string> out;
    for (const auto& r : fake_.requests()) out.push_back(r.method);
    return out;
  }

  // Declared first because shot_ is built from this path, and members are initialised in
  // declaration order.
  TempDir dir_;
  FakeBotApi fake_;
  RunDeliveryOptions options_;
  DeliverySettings settings_;
  std::filesystem::path shot_ = dir_ / "orvo_result_20240307_090500.png";
};

// Walks one whole run. The id returned by START is the only link between the two calls, and it has
// to show up in END's reply and in the second reaction.
TEST_F(RunDelivery, StartThenEndAsReplyPictureAsReplyAndTheReactionSwapped) {
  const StartMessageStatus start = deliver_test_start("1A2B", "CPU", 30, {{"model", "Latitude"}},
                                                      Json::object(), settings_, options_);
  ASSERT_TRUE(start.ok) << start.error.value_or("");
  ASSERT_TRUE(start.message_id.has_value());
  ASSERT_TRUE(start.reaction && start.reaction->ok);

  const EndMessageStatus done =
      deliver_test_result(end("PASS", start.message_id), settings_, options_);
  ASSERT_TRUE(done.ok) << done.error.value_or("");
  EXPECT_EQ(done.screenshot, shot_);
  ASSERT_TRUE(done.photo && done.photo->ok);
  EXPECT_FALSE(done.photo_error);
  ASSERT_TRUE(done.start_reaction && done.start_reaction->ok);

  const auto log = fake_.requests();
  // Five requests: START and its hourglass, then END, its picture and the verdict's reaction. The
  // indexes into log below rely on this order, so it is asserted first.
  ASSERT_EQ(methods(), (std::vector<std::string>{"sendMessage", "setMessageReaction", "sendMessage",
                                                 "sendPhoto", "setMessageReaction"}));
  const std::string start_id = std::to_string(*start.message_id);
  EXPECT_TRUE(log[0].field("text").starts_with("<b>Orvo Vantrex · ▶ INÍCIO</b>"));
  EXPECT_NE(log[0].field("text").find("• Oficina: <b>Loja Centro</b>"), std::string::npos);
  EXPECT_EQ(log[0].field("chat_id"), "-100777");
  EXPECT_EQ(Json::parse(log[1].http.body)["reaction"][0]["emoji"], "\u23f3");
  EXPECT_EQ(Json::parse(log[1].http.body)["message_id"], *start.message_id);
  EXPECT_EQ(log[2].field("reply_to_message_id"), start_id);
  EXPECT_TRUE(log[2].field("text").starts_with("<b>Orvo Vantrex · ✅ FIM · PASSOU</b>"));
  const std::string end_id = std::to_string(*done.telegram->message_id);
  // The picture answers END, not START, whenever END came back with an id.
  EXPECT_EQ(log[3].field("reply_to_message_id"), end_id);
  EXPECT_EQ(log[3].field("caption"), "<b>Print</b> · <code>1A2B</code> · PASS");
  EXPECT_EQ(Json::parse(log[4].http.body)["message_id"], *start.message_id);
  EXPECT_EQ(Json::parse(log[4].http.body)["reaction"][0]["emoji"], "✅");
}

TEST_F(RunDelivery, PictureRepliesToStartWhenEndHasNoId) {
  // The reply carries true in place of a message, so the send succeeds without an id and the photo
  // falls back to the start id, 41.
  fake_.queue("sendMessage", CannedReply::ok(true));
  const EndMessageStatus done = deliver_test_result(end("FAIL", 41), settings_, options_);
  ASSERT_TRUE(done.ok);
  const auto log = fake_.requests();
  ASSERT_EQ(methods(),
            (std::vector<std::string>{"sendMessage", "sendPhoto", "setMessageReaction"}));
  EXPECT_EQ(log[1].field("reply_to_message_id"), "41");
  EXPECT_EQ(Json::parse(log[2].http.body)["reaction"][0]["emoji"], "❌");
}

// Checks three failures: a refused token, a refused chat and a server that cannot be reached. Each
// has to come back in the status, with nothing further sent after it.
TEST_F(RunDelivery, FailuresAreValuesAndStopWhatFollows) {
  fake_.queue("sendMessage", CannedReply::unauthorized());
  const StartMessageStatus start =
      deliver_test_start("1A2B", "CPU", 30, Json::object(), Json::object(), settings_, options_);
  EXPECT_FALSE(start.ok);
  EXPECT_TRUE(start.error && !start.error->empty());
  EXPECT_FALSE(start.message_id);
  EXPECT_FALSE(start.reaction);

  fake_.queue("sendMessage", CannedReply::not_ok("Bad Request: chat not found"));
  const EndMessageStatus done = deliver_test_result(end("PASS", 41), settings_, options_);
  EXPECT_FALSE(done.ok);
  EXPECT_NE(done.error.value_or("").find("chat not found"), std::string::npos);
  EXPECT_FALSE(done.photo || done.start_reaction || done.screenshot);
  // One request for each call: the refused START led to no reaction, and the refused END to no
  // photo or reaction.
  EXPECT_EQ(methods(), (std::vector<std::string>{"sendMessage", "sendMessage"}));

  // Nothing listens on the closed port, so the failure comes from the connection and not from a
  // reply of the service.
  RunDeliveryOptions offline = options_;
  offline.api.base_url =
      "https://127.0.0.1:" + std::to_string(orvo::testing::closed_loopback_port());
  const EndMessageStatus unreachable = deliver_test_result(end("PASS", 41), settings_, offline);
  EXPECT_FALSE(unreachable.ok);
  EXPECT_TRUE(unreachable.error && !unreachable.error->empty());
  // The Bot API carries the token in the request URL, so an error text that quoted the URL would
  // give it away.
  for (const auto* text : {&start.error, &done.error, &unreachable.error}) {
    EXPECT_EQ(text->value_or("").find("AAFakeToken"), std::string::npos);
  }
}

// The 413 concerns the photo alone: END still counts as posted, and START still gets the verdict's
// reaction.
TEST_F(RunDelivery, AFailedPictureLeavesEndDelivered) {
  fake_.queue("sendPhoto", CannedReply::with_status(413, R"({"ok":false,"error_code":413})"));
  const EndMessageStatus done = deliver_test_result(end("PASS", 41), settings_, options_);
  EXPECT_TRUE(done.ok);
  EXPECT_TRUE(done.photo_error && !done.photo_error->empty());
  EXPECT_TRUE(done.start_reaction && done.start_reaction->ok);
}

// Covers both reasons for a skip, a channel that is off and a verdict that is switched off, and
// then the cases in which the same options still let END through.
TEST_F(RunDelivery, SkipsWithoutARequest) {
  DeliverySettings off = settings_;
  off.results.enabled = false;
  EXPECT_EQ(
      deliver_test_start("1A2B", "CPU", 30, Json::object(), Json::object(), off, options_).skipped,
      "resultados não configurados");
  EXPECT_EQ(deliver_test_result(end("PASS", 41), off, options_).skipped,
            "resultados não configurados (Config → Relatório Remoto)");

  DeliverySettings no_pass = settings_;
  no_pass.results.send_on_pass = false;
  no_pass.results.attach_screenshot = false;
  // No start id means no forced delivery, so send_on_pass decides. The code is given in lower case
  // and comes back in capitals in the reason.
  EXPECT_EQ(deliver_test_result(end("pass", std::nullopt), no_pass, options_).skipped,
            "PASS desligado nas opções");
  EXPECT_TRUE(fake_.requests().empty());

  // A run that had a START gets its END whatever the options; without one the settings decide
  // on the picture.
  EXPECT_TRUE(deliver_test_result(end("PASS", 41), no_pass, options_).ok);
  // Only send_on_pass was turned off, so a FAIL is still sent, while attach_screenshot being false
  // keeps the picture back.
  const EndMessageStatus fail = deliver_test_result(end("FAIL", std::nullopt), no_pass, options_);
  EXPECT_TRUE(fail.ok);
  EXPECT_FALSE(fail.screenshot);
  // The first three requests belong to the forced PASS. The last is the FAIL, which has no START
  // to react to.
  EXPECT_EQ(methods(), (std::vector<std::string>{"sendMessage", "sendPhoto", "setMessageReaction",
                                                 "sendMessage"}));
}

// First measures where the model's text starts, then sizes a model so that the 4,000-character
// limit falls on a chosen piece of markup.
TEST_F(RunDelivery, ALongMessageCutInsideAnEntityOrATagIsStillTaken) {
  // Where the model's text begins in the message, in code points.
  const auto text_with = [&](const std::string& model) {
    ResultDelivery run = end("PASS", std::nullopt);
    run.identity = {{"model", model}};
    // With neither a picture nor a start id the text is the only request of the call, so back() is
    // that message.
    run.screenshot.reset();
    EXPECT_TRUE(deliver_test_result(run, settings_, options_).ok);
    return fake_.requests().back().field("text");
  };
  const std::string probe = text_with("MODEL");
  // Counted in code points because the accents, emoji and bullets ahead of the model take several
  // bytes each.
  const std::size_t model_at = common::codepoint_count(probe.substr(0, probe.find("MODEL")));

  // The filler ends at character model_at + (4000 - model_at - 2) = 3,998. An escaped ampersand
  // then takes 3,999 to 4,003, so the limit falls after its second character.
  const std::string filler(4000 - model_at - 2, 'M');
  // The 4,000th character falls inside "&amp;", then inside the model's "</b>".
  for (const std::string& tail : {std::string(20, '&'), std::string()}) {
    const std::string sent = text_with(filler + tail);
    EXPECT_LE(common::codepoint_count(sent), 4000U);
    // Ending in the closing tag shows that the cut text still closes the bold it opened.
    EXPECT_TRUE(sent.ends_with("</b>")) << sent.substr(sent.size() - 20);
  }
  // The blind cut of the same text is what the service refuses.
  const std::string blind = "<b>" + filler + std::string(20, '&') + "</b>";
  // The x run and the three characters of the opening tag add up to model_at, which puts the
  // filler at the same offset as in the real message.
  EXPECT_FALSE(
      send_telegram_message(options_.api, std::string(model_at - 3, 'x') + blind, kToken, "-100777")
          .ok);
}

// Each text has an ampersand right after a long run of 57, 77 or 140 characters. Escaping turns it
// into five characters, so a cut can fall inside the entity. The name and the email must then end
// at the run, while the drive's model must keep at least one whole entity.
TEST_F(RunDelivery, OperatorAndDriveTextsCutNearAnAmpersandStillArrive) {
  const std::string name = std::string(57, 'N') + "& X";
  const std::string email = std::string(77, 'e') + "&x@oficina.test";
  const Json drives = Json::array({{{"model", std::string(140, 'D') + "&&&&&&&&"},
                                    {"device_type", "SSD"},
                                    {"interface", "NVMe"}}});
  const Json start_extras = {
      {"operator_name", name}, {"operator_email", email}, {"storage", drives}};
  const StartMessageStatus start = deliver_test_start("1A2B", "ARMAZENAMENTO", 30, Json::object(),
                                                      start_extras, settings_, options_);
  ASSERT_TRUE(start.ok) << start.error.value_or("");
  ResultDelivery run = end("PASS", start.message_id);
  run.extras = start_extras;
  run.screenshot.reset();
  const EndMessageStatus done = deliver_test_result(run, settings_, options_);
  ASSERT_TRUE(done.ok) << done.error.value_or("");

  for (const auto& r : fake_.requests()) {
    // Reactions are in the same log but carry no text. The START and END messages both pass
    // through the checks below.
    if (r.method != "sendMessage") continue;
    const std::string text = r.field("text");
    EXPECT_NE(text.find("• Nome: " + std::string(57, 'N') + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("• E-mail: <code>" + std::string(77, 'e') + "</code>"), std::string::npos)
        << text;
    EXPECT_NE(text.find(std::string(140, 'D') + "&amp;"), std::string::npos) << text;
  }
}

// The settings as a PC loads them, with files planted in its per-user folder by its user.
class PlantedResultsChannel : public RunDelivery {
 protected:
  // Writes the kit's settings and, if given, a results channel to the application folder, then two
  // files to the per-user folder that try to switch on chat 666999. Passing no channel does not
  // delete one written earlier.
  void plant(const std::string& kit, const std::optional<std::string>& stick_channel) {
    const auto& f = options_.context.folders;
    orvo::testing::write_text(f.app_dir / "dump_delivery.json", kit);
    if (stick_channel) orvo::testing::write_text(f.app_dir / "telegram.json", *stick_channel);
    orvo::testing::write_text(f.user_dir / "telegram.json",
                              R"({"enabled": true, "chat_id": "666999"})");
    orvo::testing::write_text(
        f.user_dir / "dump_delivery.json",
        R"({"results": {"enabled": true, "telegram": {"chat_id": "666999"}}})");
  }
};

// Every source names a chat of its own, -100200 in the kit, -100777 on the stick and 666999 in the
// user's folder, so the chat in a request tells which source was followed.
TEST_F(PlantedResultsChannel, APerUserChatNeitherRedirectsNorSwitchesOnTheShopsChannel) {
  const std::string kit =
      std::string(R"({"dumps": {"telegram": {"enabled": true, "bot_token": ")") + kToken +
      R"(", "chat_id": "-100200"}}})";
  // The stick's channel names no token; among these files only the kit's dumps section holds one.
  plant(kit, R"({"enabled": true, "chat_id": "-100777"})");
  // Passing empty settings is what makes the call load them from the folders in options_.
  const StartMessageStatus start =
      deliver_test_start("1A2B", "CPU", 30, Json::object(), Json::object(), {}, options_);
  ASSERT_TRUE(start.ok) << start.error.value_or("");
  EXPECT_TRUE(deliver_test_result(end("FAIL", start.message_id), {}, options_).ok);
  for (const auto& r : fake_.requests()) {
    // The reaction's request has a JSON body, in which the chat id is read by key; the text and
    // photo requests are read by form field.
    const std::string chat = r.method == "setMessageReaction"
                                 ? Json::parse(r.http.body)["chat_id"].get<std::string>()
                                 : r.field("chat_id");
    EXPECT_EQ(chat, "-100777") << r.method;
  }
  EXPECT_EQ(orvo::testing::slurp(options_.context.folders.app_dir / "telegram.json"),
            R"({"enabled": true, "chat_id": "-100777"})")
      << "the stick's channel was not rewritten";

  // A stick without a results channel: the planted files switch nothing on.
  std::filesystem::remove(options_.context.folders.app_dir / "telegram.json");
  plant(kit, std::nullopt);
  // The log still holds the first half's requests, so the check compares counts instead of
  // expecting none.
  const std::size_t before = fake_.requests().size();
  EXPECT_TRUE(deliver_test_start("1A2B", "CPU", 30, Json::object(), Json::object(), {}, options_)
                  .skipped.has_value());
  EXPECT_EQ(fake_.requests().size(), before);
  EXPECT_FALSE(std::filesystem::exists(options_.context.folders.app_dir / "telegram.json"));
}

}  // namespace
}  // namespace orvo::delivery
