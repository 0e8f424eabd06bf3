#include "delivery/bot_api.h"

#include <gtest/gtest.h>

#include <regex>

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
using Fields = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kToken = "123456789:AAFakeTokenFor-the_tests";

class BotApi : public ::testing::Test {
 protected:
  BotApi() : fake_(pki().server_by_bundle_root) {
    orvo::testing::write_pem_bundle(dir_ / "bundle.pem", {pki().bundle_root});
    api_.base_url = fake_.url();
    api_.trust = {.system_store_folder = std::nullopt, .ca_bundle = dir_ / "bundle.pem"};
  }

  static const TestPki& pki() {
    static const TestPki shared;
    return shared;
  }

  BotRequest only_request() const {
    const auto log = fake_.requests();
    EXPECT_EQ(log.size(), 1U);
    return log.empty() ? BotRequest{} : log.front();
  }

  TempDir dir_;
  FakeBotApi fake_;
  BotApiEndpoint api_;
};

TEST_F(BotApi, GetMeGivesTheBotAndSendsTheTokenOnlyInThePath) {
  const BotApiResult r = telegram_get_me(api_, kToken);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.id, 4242);
  EXPECT_EQ(r.username, "bancada_bot");
  EXPECT_EQ(r.first_name, "Bancada");
  const BotRequest req = only_request();
  EXPECT_EQ(req.http.method, "GET");
  EXPECT_EQ(req.http.path, std::string("/bot") + kToken + "/getMe");
  EXPECT_EQ(req.token, kToken);
  EXPECT_TRUE(req.http.body.empty());
  for (const auto& [name, value] : req.http.headers) {
    EXPECT_EQ(value.find("AAFakeToken"), std::string::npos) << name;
  }
}

TEST_F(BotApi, GetMeLeavesMissingIdentityFieldsAbsent) {
  fake_.queue("getMe", CannedReply::ok({{"id", 7}}));
  const BotApiResult r = telegram_get_me(api_, kToken);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.id, 7);
  EXPECT_FALSE(r.username);
  EXPECT_FALSE(r.first_name);
}

TEST_F(BotApi, FieldsArePostedAsAnOrderedUtf8FormWithoutAbsentOnes) {
  const BotApiResult r = detail::telegram_api(
      api_, "getChat", kToken,
      {{"chat_id", "@loja"}, {"skip", std::nullopt}, {"texto", "ação & <b>=1+1</b>"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.result, Json(true));
  const BotRequest req = only_request();
  EXPECT_EQ(req.http.method, "POST");
  EXPECT_EQ(req.http.content_type, "application/x-www-form-urlencoded");
  EXPECT_EQ(req.form, (Fields{{"chat_id", "@loja"}, {"texto", "ação & <b>=1+1</b>"}}));
  EXPECT_EQ(req.http.body, "chat_id=%40loja&texto=a%C3%A7%C3%A3o+%26+%3Cb%3E%3D1%2B1%3C%2Fb%3E");
}

TEST_F(BotApi, MessageFieldsComeInOrderWithTheTextCutTo4000Characters) {
  const std::string text = std::string(4998, 'a') + "çã";  // 5,000 code points
  const BotApiResult r =
      send_telegram_message(api_, text, kToken, " 777 ", {.reply_to_message_id = 55});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.message_id, 100);
  const BotRequest req = only_request();
  EXPECT_EQ(req.method, "sendMessage");
  EXPECT_EQ(req.form, (Fields{{"chat_id", "777"},
                              {"text", std::string(4000, 'a')},
                              {"disable_web_page_preview", "true"},
                              {"parse_mode", "HTML"},
                              {"reply_to_message_id", "55"}}));

  ASSERT_TRUE(send_telegram_message(api_, "olá", kToken, "777",
                                    {.parse_mode = "", .reply_to_message_id = 0})
                  .ok);
  EXPECT_EQ(fake_.requests().back().form,
            (Fields{{"chat_id", "777"}, {"text", "olá"}, {"disable_web_page_preview", "true"}}));
}

TEST_F(BotApi, APhotoIsAMultipartFormWithTheCaptionCutTo1024Characters) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\r\n--x", 6);
  orvo::testing::write_text(dir_ / "shot.png", png);
  const std::string caption = std::string(1999, 'c') + "é";
  const BotApiResult r = send_telegram_photo(api_, dir_ / "shot.png", caption, kToken, "777",
                                             {.reply_to_message_id = 9});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.message_id, 100);
  const BotRequest req = only_request();
  EXPECT_EQ(req.method, "sendPhoto");
  EXPECT_TRUE(
      std::regex_match(req.http.content_type,
                       std::regex("multipart/form-data; boundary=----OrvoStress[0-9a-f]{32}")))
      << req.http.content_type;
  const auto& parts = req.http.parts;
  ASSERT_EQ(parts.size(), 5U);
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"chat_id", "777"},
      {"caption", std::string(1024, 'c')},
      {"parse_mode", "HTML"},
      {"reply_to_message_id", "9"}};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    EXPECT_EQ(parts[i].name, fields[i].first);
    EXPECT_EQ(parts[i].content, fields[i].second);
    EXPECT_TRUE(parts[i].filename.empty());
  }
  EXPECT_EQ(parts[4].name, "photo");
  EXPECT_EQ(parts[4].filename, "resultado.png");
  EXPECT_EQ(parts[4].content_type, "image/png");
  EXPECT_EQ(parts[4].content, png);

  ASSERT_TRUE(send_telegram_photo(api_, dir_ / "shot.png", "", kToken, "777").ok);
  EXPECT_NE(fake_.requests().back().http.content_type, req.http.content_type);  // fresh boundary
}

TEST_F(BotApi, AnUnreadablePhotoThrowsBeforeAnythingIsSent) {
  EXPECT_THROW(send_telegram_photo(api_, dir_ / "missing.png", "x", kToken, "777"),
               std::filesystem::filesystem_error);
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(BotApi, AReactionIsAJsonBodyAndItsHttpErrorsReadAsTheOpenersText) {
  ASSERT_TRUE(set_telegram_message_reaction(api_, kToken, " 777 ", 55).ok);
  const BotRequest req = only_request();
  EXPECT_EQ(req.method, "setMessageReaction");
  EXPECT_EQ(req.http.content_type, "application/json");
  EXPECT_EQ(
      common::parse_json(req.http.body),
      common::parse_json(
          R"({"chat_id": "777", "message_id": 55, "reaction": [{"type": "emoji", "emoji": "⏳"}]})"));

  fake_.queue("setMessageReaction", CannedReply::unauthorized());
  const BotApiResult denied = set_telegram_message_reaction(api_, kToken, "777", 55, "👍");
  EXPECT_FALSE(denied.ok);
  EXPECT_EQ(denied.error, "HTTP Error 401: Unauthorized");
}

// Every canned failure of the service, as sendMessage reports it; no error text, result or line
// written to the standard streams carries the token.
TEST_F(BotApi, EachFailureGivesItsErrorTextAndNeverTheToken) {
  const std::string no_description = R"({"ok":false,"x":")" + std::string(400, 'y') + R"("})";
  const std::string echoed = std::string("Not Found: /bot") + kToken + "/sendMessage";
  FakeBotApi untrusted(pki().self_signed);
  BotApiEndpoint untrusted_api = api_;
  untrusted_api.base_url = untrusted.url();
  BotApiEndpoint closed_api = api_;
  closed_api.base_url =
      "https://127.0.0.1:" + std::to_string(orvo::testing::closed_loopback_port());

  struct Case {
    const char* name;
    std::optional<CannedReply> reply;
    const BotApiEndpoint* api;
    double timeout_s;
    std::string want;
  };
  const Case cases[] = {
      {"ok false", CannedReply::not_ok("Forbidden: bot was blocked by the user"), &api_, 10,
       "Forbidden: bot was blocked by the user"},
      {"ok false without description", CannedReply::with_status(200, no_description), &api_, 10,
       common::cut_codepoints(no_description, 300)},
      {"empty 200", CannedReply::empty(), &api_, 10, ""},
      {"not a JSON object", CannedReply::with_status(200, "[1, 2]"), &api_, 10,
       "resposta do Telegram não é um objeto JSON"},
      {"401", CannedReply::unauthorized(), &api_, 10,
       R"(HTTP 401: {"ok":false,"error_code":401,"description":"Unauthorized"})"},
      {"400 entities", CannedReply::cant_parse_entities(), &api_, 10,
       std::string("HTTP 400: ") + CannedReply::cant_parse_entities().body},
      {"long error body", CannedReply::with_status(502, std::string(900, 'e')), &api_, 10,
       "HTTP 502: " + std::string(400, 'e')},
      {"error body echoing the path", CannedReply::with_status(404, echoed), &api_, 10,
       "HTTP 404: Not Found: /bot***/sendMessage"},
      {"slow answer", CannedReply::ok({{"message_id", 1}}).after(30), &api_, 0.5,
       "Timeout was reached"},
      {"closed port", std::nullopt, &closed_api, 10, "Couldn't connect to server"},
      {"self-signed server", std::nullopt, &untrusted_api, 10,
       humanize_ssl_error("self-signed certificate")},
  };
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  std::vector<std::string> seen;
  for (const auto& c : cases) {
    if (c.reply) fake_.queue("sendMessage", *c.reply);
    const BotApiResult r =
        send_telegram_message(*c.api, "oi", kToken, "777", {.timeout_s = c.timeout_s});
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.error, c.want) << c.name;
    seen.push_back(r.error + common::dump(r.result) + r.chat_id.value_or("") + r.name.value_or(""));
  }
  seen.push_back(::testing::internal::GetCapturedStdout());
  seen.push_back(::testing::internal::GetCapturedStderr());
  for (const auto& text : seen) EXPECT_EQ(text.find("AAFakeToken"), std::string::npos) << text;
}

TEST_F(BotApi, ChatIdsAreCheckedBeforeAnyRequestAndAtNamesResolved) {
  struct Case {
    const char* given;
    std::string want_error;  // empty: accepted as want_id
    std::string want_id;
  };
  const std::string phone =
      "Telegram não aceita número de celular no bot. Use «Conectar Telegram» (1 clique) ou o "
      "Chat ID.";
  const std::string looks_like_phone =
      "Isso parece número de celular. Telegram exige Chat ID — use o botão «Conectar Telegram».";
  const Case cases[] = {
      {"  ", "Chat ID vazio", ""},
      {"+55 11 91234-5678", phone, ""},
      {"(11) 91234", phone, ""},
      {"55 11 91234-5678", looks_like_phone, ""},
      {"-1001234567890", looks_like_phone, ""},
      {" 123456789 ", "", "123456789"},
      {"-100123", "", "-100123"},
  };
  for (const auto& c : cases) {
    const BotApiResult r = resolve_results_chat_id(api_, c.given, kToken);
    EXPECT_EQ(r.ok, c.want_error.empty()) << c.given;
    EXPECT_EQ(r.error, c.want_error) << c.given;
    EXPECT_EQ(r.chat_id.value_or(""), c.want_id) << c.given;
    EXPECT_FALSE(r.resolved_from) << c.given;
  }
  EXPECT_TRUE(fake_.requests().empty());

  fake_.queue("getChat", CannedReply::ok({{"id", -1009876}, {"type", "channel"}}));
  const BotApiResult at = resolve_results_chat_id(api_, " @oficina ", kToken);
  ASSERT_TRUE(at.ok) << at.error;
  EXPECT_EQ(at.chat_id, "-1009876");
  EXPECT_EQ(at.resolved_from, "@oficina");
  EXPECT_EQ(only_request().form, (Fields{{"chat_id", "@oficina"}}));

  fake_.queue("getChat", CannedReply::empty());
  EXPECT_EQ(resolve_results_chat_id(api_, "@ninguem", kToken).error,
            "Não achei esse @usuário. Ele precisa ter falado /start no bot.");
  fake_.queue("getChat", CannedReply::not_ok("Bad Request: chat not found"));
  EXPECT_EQ(resolve_results_chat_id(api_, "@ninguem", kToken).error, "Bad Request: chat not found");
  fake_.queue("getChat", CannedReply::ok({{"type", "private"}}));
  EXPECT_EQ(resolve_results_chat_id(api_, "@semid", kToken).error, "getChat sem id");
}

}  // namespace
}  // namespace orvo::delivery
