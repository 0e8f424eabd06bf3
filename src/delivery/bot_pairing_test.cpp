#include <gtest/gtest.h>

#include "delivery/bot_api.h"
#include "testing/loopback_https.h"
#include "testing/test_pki.h"
#include "testing/test_util.h"

namespace orvo::delivery {
namespace {

using common::Json;
using orvo::testing::BotRequest;
using orvo::testing::CannedReply;
using orvo::testing::FakeBotApi;
using Fields = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kToken = "123456789:AAFakeTokenFor-the_tests";
constexpr const char* kTimedOut = "tempo esgotado — abra o bot, toque em Iniciar e tente de novo";

Json update(std::int64_t id, const std::string& text, Json chat) {
  return {{"update_id", id}, {"message", {{"text", text}, {"chat", std::move(chat)}}}};
}

// The poll on a manual clock: each pause moves it on, and so does the service's hold of each
// getUpdates when a test sets hold_s.
class Pairing : public ::testing::Test {
 protected:
  Pairing() : fake_(pki().server_by_bundle_root) {
    orvo::testing::write_pem_bundle(dir_ / "bundle.pem", {pki().bundle_root});
    api_.base_url = fake_.url();
    api_.trust = {.system_store_folder = std::nullopt, .ca_bundle = dir_ / "bundle.pem"};
    options_.clock = clock_.fn();
    options_.sleep = [this](double s) {
      pauses_.push_back(s);
      clock_.advance(s);
    };
    fake_.on_request([this](const BotRequest&) { clock_.advance(hold_s_); });
  }

  static const orvo::testing::TestPki& pki() {
    static const orvo::testing::TestPki shared;
    return shared;
  }

  std::vector<Fields> polls() const {
    std::vector<Fields> out;
    for (const auto& r : fake_.requests()) {
      EXPECT_EQ(r.method, "getUpdates");
      out.push_back(r.form);
    }
    return out;
  }

  orvo::testing::TempDir dir_;
  FakeBotApi fake_;
  BotApiEndpoint api_;
  common::FakeClock clock_;
  double hold_s_ = 0;
  std::vector<double> pauses_;
  PairingOptions options_;
};

TEST_F(Pairing, MatchesTheCodeInAnyCaseAndConfirmsEveryUpdateSeen) {
  fake_.queue("getUpdates", CannedReply::ok(Json::array({
                                update(10, "/start", {{"id", 1}}),
                                update(11, "/start OUTRO", {{"id", 2}}),
                                {{"update_id", 12}, {"edited_message", {{"text", "x"}}}},
                            })));
  fake_.queue("getUpdates", CannedReply::ok(Json::array({
                                update(13, "  /start   abc123@bancada_bot ",
                                       {{"id", 555}, {"first_name", "Ana"}, {"username", "ana"}}),
                            })));
  const BotApiResult r = wait_for_bot_start(api_, kToken, " abc123 ", options_);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.chat_id, "555");
  EXPECT_EQ(r.name, "Ana");
  EXPECT_EQ(polls(),
            (std::vector<Fields>{{{"timeout", "8"}}, {{"timeout", "8"}, {"offset", "13"}}}));
  EXPECT_EQ(pauses_, std::vector<double>{0.3});
}

TEST_F(Pairing, NamesTheChatByFirstNameElseUsernameAndPassesOverAMatchWithoutChatId) {
  struct Case {
    Json chat;
    std::string want;
  };
  const Case cases[] = {
      {{{"id", -100}, {"username", "oficina"}}, "oficina"},
      {{{"id", 9}, {"first_name", ""}, {"username", "u"}}, "u"},
      {{{"id", 9}}, ""},
  };
  for (const auto& c : cases) {
    fake_.queue("getUpdates", CannedReply::ok(Json::array({update(1, "/start AB12", {}),
                                                           update(2, "/start AB12", c.chat)})));
    const BotApiResult r = wait_for_bot_start(api_, kToken, "ab12", options_);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.chat_id, common::scalar_text(c.chat["id"]));
    EXPECT_EQ(r.name, c.want);
  }
}

TEST_F(Pairing, WaitsAtLeastFifteenSeconds) {
  hold_s_ = 8;  // the service holds each poll while nothing is new
  struct Case {
    double timeout_s;
    std::size_t polls;
  };
  for (const Case c : {Case{5, 2}, Case{30, 4}}) {
    const double start = clock_.now();
    const std::size_t before = fake_.requests().size();
    options_.timeout_s = c.timeout_s;
    const BotApiResult r = wait_for_bot_start(api_, kToken, "CODE", options_);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, kTimedOut);
    EXPECT_EQ(fake_.requests().size() - before, c.polls) << c.timeout_s;
    EXPECT_GE(clock_.now() - start, std::max(15.0, c.timeout_s));
  }
}

TEST_F(Pairing, AFailedPollIsRetriedAfterAPause) {
  fake_.queue("getUpdates", CannedReply::unauthorized());
  fake_.queue("getUpdates", CannedReply::ok(Json::array({update(4, "/start K9", {{"id", 3}})})));
  const BotApiResult r = wait_for_bot_start(api_, kToken, "k9", options_);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(pauses_, std::vector<double>{1.5});
  EXPECT_EQ(polls().size(), 2U);
}

TEST_F(Pairing, RefusesAnEmptyCodeAConflictAndASecondPollerOfTheSameBot) {
  EXPECT_EQ(wait_for_bot_start(api_, kToken, "  ", options_).error, "código vazio");
  EXPECT_TRUE(fake_.requests().empty());

  fake_.queue("getUpdates", CannedReply::with_status(
                                409, R"({"ok":false,"error_code":409,"description":"Conflict: )"
                                     R"(terminated by other getUpdates request"})"));
  const BotApiResult conflict = wait_for_bot_start(api_, kToken, "X1", options_);
  EXPECT_FALSE(conflict.ok);
  EXPECT_EQ(conflict.error,
            "Outro programa está lendo as mensagens deste bot (webhook ativo ou outro PC "
            "pareando). Feche-o ou remova o webhook e tente de novo.");
  EXPECT_EQ(fake_.requests().size(), 1U);

  // A second poll of the bot while the first one's request is at the service.
  std::optional<BotApiResult> second;
  fake_.on_request([&](const BotRequest&) {
    if (!second) second = wait_for_bot_start(api_, kToken, "X1", options_);
  });
  fake_.queue("getUpdates", CannedReply::ok(Json::array({update(5, "/start X1", {{"id", 8}})})));
  EXPECT_TRUE(wait_for_bot_start(api_, kToken, "X1", options_).ok);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->error, "Já há um pareamento em andamento com este bot. Aguarde ele terminar.");
  EXPECT_EQ(fake_.requests().size(), 2U);
}

}  // namespace
}  // namespace orvo::delivery
