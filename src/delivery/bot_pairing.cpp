// The pairing poll: getUpdates until the chat that tapped Start in Telegram sends the code.
#include <algorithm>
#include <cctype>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include "common/text.h"
#include "delivery/bot_api.h"
#include "delivery/bot_exchange.h"

namespace orvo::delivery {

namespace {

constexpr double kMinPairingWaitS = 15.0;
constexpr double kPollHttpTimeoutS = 20.0;
constexpr const char* kServiceHoldS = "8";
constexpr double kPauseAfterFailureS = 1.5;
constexpr double kPauseAfterPollS = 0.3;
constexpr long kHttpConflict = 409;

// The service hands each update to one reader only: a second poller of the same bot in this
// process would steal the other's start message.
class PollingBots {
 public:
  bool claim(const std::string& token) {
    const std::lock_guard lock(mu_);
    return tokens_.insert(token).second;
  }
  void release(const std::string& token) {
    const std::lock_guard lock(mu_);
    tokens_.erase(token);
  }

 private:
  std::mutex mu_;
  std::set<std::string> tokens_;
};

PollingBots& polling_bots() {
  static PollingBots bots;
  return bots;
}

class PollClaim {
 public:
  explicit PollClaim(std::string token)
      : token_(std::move(token)), held_(polling_bots().claim(token_)) {}
  ~PollClaim() {
    if (held_) polling_bots().release(token_);
  }
  PollClaim(const PollClaim&) = delete;
  PollClaim& operator=(const PollClaim&) = delete;
  bool held() const { return held_; }

 private:
  std::string token_;
  bool held_;
};

BotApiResult failed(std::string error) {
  BotApiResult r;
  r.error = std::move(error);
  return r;
}

// The code a start message carries: "/start <code>" or "/start <code>@anything".
std::optional<std::string> start_code(const common::Json& message) {
  const auto text = common::get_string(message, "text");
  if (!text) return std::nullopt;
  std::vector<std::string> words;
  std::string word;
  for (const char c : common::trim(*text)) {
    if (std::isspace(static_cast<unsigned char>(c)) != 0) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  if (words.size() < 2 || !words[0].starts_with("/start")) return std::nullopt;
  return common::to_upper(common::trim(words[1].substr(0, words[1].find('@'))));
}

}  // namespace

namespace detail {

std::optional<BotApiResult> find_start_update(const common::Json& updates, std::string_view code,
                                              std::optional<std::int64_t>& offset) {
  if (!updates.is_array()) return std::nullopt;
  for (const auto& update : updates) {
    const auto id = common::get_int(update, "update_id");
    if (id && *id < std::numeric_limits<std::int64_t>::max()) offset = *id + 1;
    const common::Json* message = common::get_object(update, "message");
    if (message == nullptr || start_code(*message) != code) continue;
    const common::Json* chat = common::get_object(*message, "chat");
    const auto chat_id =
        chat ? common::text_or_number(common::member_or_null(*chat, "id")) : std::nullopt;
    if (!chat_id) continue;
    BotApiResult r;
    r.ok = true;
    r.chat_id = *chat_id;
    r.name = common::get_nonempty_string(*chat, "first_name")
                 .value_or(common::get_nonempty_string(*chat, "username").value_or(""));
    return r;
  }
  return std::nullopt;
}

}  // namespace detail

BotApiResult wait_for_bot_start(const BotApiEndpoint& api, std::string_view token,
                                std::string_view pair_code, const PairingOptions& options) {
  const std::string code = common::to_upper(common::trim(pair_code));
  if (code.empty()) return failed("código vazio");
  const PollClaim claim(common::trim(token));
  if (!claim.held()) {
    return failed("Já há um pareamento em andamento com este bot. Aguarde ele terminar.");
  }
  const auto sleep = options.sleep ? options.sleep : [](double s) {
    std::this_thread::sleep_for(std::chrono::duration<double>(s));
  };
  const double deadline = options.clock() + std::max(kMinPairingWaitS, options.timeout_s);
  std::optional<std::int64_t> offset;
  while (options.clock() < deadline) {
    FormFields fields{{"timeout", kServiceHoldS}};
    if (offset) fields.emplace_back("offset", std::to_string(*offset));
    const detail::BotExchange poll =
        detail::bot_exchange(api, "getUpdates", token, detail::form_encode(fields),
                             "application/x-www-form-urlencoded", kPollHttpTimeoutS);
    if (poll.http_status == kHttpConflict) {
      return failed(
          "Outro programa está lendo as mensagens deste bot (webhook ativo ou outro PC "
          "pareando). Feche-o ou remova o webhook e tente de novo.");
    }
    if (!poll.result.ok) {
      sleep(kPauseAfterFailureS);
      continue;
    }
    if (auto match = detail::find_start_update(poll.result.result, code, offset)) return *match;
    sleep(kPauseAfterPollS);
  }
  return failed("tempo esgotado — abra o bot, toque em Iniciar e tente de novo");
}

}  // namespace orvo::delivery
