// The Telegram Bot API client: bot identity, the results chat id check, the pairing poll, and the
// message, photo and reaction senders. Each call is one blocking exchange on the caller's thread
// through the HTTPS opener and returns a BotApiResult: a network, TLS, HTTP or service failure
// never escapes as an exception (an unreadable photo file is the one that does). The bot token
// travels only in the request path and is never part of a result. Calls share no state, except
// that a bot is polled for pairing by one caller at a time in the process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "delivery/ssl_util.h"

namespace orvo::delivery {

inline constexpr std::string_view kTelegramBotApiUrl = "https://api.telegram.org";

// Where the service is and which trust settings reach it.
struct BotApiEndpoint {
  std::string base_url = std::string(kTelegramBotApiUrl);
  TrustSettings trust;
};

struct BotApiResult {
  bool ok = false;
  std::string error;                         // when not ok
  common::Json result;                       // the service's result of a simple method
  std::optional<std::int64_t> id;            // bot identity
  std::optional<std::string> username;       // bot identity
  std::optional<std::string> first_name;     // bot identity
  std::optional<std::int64_t> message_id;    // a posted message or photo
  std::optional<std::string> chat_id;        // chat id check and pairing, as text
  std::optional<std::string> resolved_from;  // chat id check: the at-name resolved
  std::optional<std::string> name;           // pairing: the chat's first name or username
};

// Form fields in order; an absent value is left out of the form.
using FormFields = std::vector<std::pair<std::string, std::optional<std::string>>>;

inline constexpr double kBotApiTimeoutS = 30.0;

namespace detail {
// One simple method: GET without fields, else a POST of the URL-encoded UTF-8 form.
BotApiResult telegram_api(const BotApiEndpoint& api, std::string_view method,
                          std::string_view token, const FormFields& fields = {},
                          double timeout_s = kBotApiTimeoutS);
}  // namespace detail

// getMe (15 s): id, username and first_name of the bot.
BotApiResult telegram_get_me(const BotApiEndpoint& api, std::string_view token);

// Checks the chat id of the results channel before a message goes out: phone numbers are refused
// without a request, an at-name is resolved with getChat (15 s), anything else is taken trimmed.
BotApiResult resolve_results_chat_id(const BotApiEndpoint& api, std::string_view chat_id,
                                     std::string_view token);

struct PairingOptions {
  double timeout_s = 90.0;  // never less than 15 s
  common::MonotonicClock clock = common::steady_seconds;
  std::function<void(double seconds)> sleep;  // the real pause when empty
};

// Polls getUpdates until the chat that tapped Start sends "/start <pair_code>" (any case), and
// gives its chat id and name. Blocks for up to the deadline plus the poll under way.
BotApiResult wait_for_bot_start(const BotApiEndpoint& api, std::string_view token,
                                std::string_view pair_code, const PairingOptions& options = {});

struct SendOptions {
  std::string parse_mode = "HTML";  // empty: none
  std::optional<std::int64_t> reply_to_message_id{};
  std::optional<double> timeout_s{};  // the sender's own default when absent
};

// sendMessage (30 s by default) with the text's first 4,000 characters, as HTML unless told.
BotApiResult send_telegram_message(const BotApiEndpoint& api, std::string_view text,
                                   std::string_view token, std::string_view chat_id,
                                   const SendOptions& options = {});

// sendPhoto (60 s by default) of a PNG file as "resultado.png" with the caption's first 1,024
// characters. Throws std::filesystem::filesystem_error when the file cannot be read, before
// anything is sent.
BotApiResult send_telegram_photo(const BotApiEndpoint& api, const std::filesystem::path& photo,
                                 std::string_view caption, std::string_view token,
                                 std::string_view chat_id, const SendOptions& options = {});

// setMessageReaction with one emoji, which replaces the bot's earlier reaction on the message.
BotApiResult set_telegram_message_reaction(const BotApiEndpoint& api, std::string_view token,
                                           std::string_view chat_id, std::int64_t message_id,
                                           std::string_view emoji = "\u23f3",
                                           double timeout_s = 15.0);

}  // namespace orvo::delivery
