#include "delivery/bot_api.h"

#include <algorithm>
#include <cctype>

#include "common/text.h"
#include "delivery/bot_exchange.h"

namespace orvo::delivery {

namespace detail {

namespace {

constexpr std::size_t kNotOkBodyChars = 300;
constexpr std::size_t kHttpErrorBodyChars = 400;

bool is_unreserved(unsigned char c) {
  return std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~';
}

std::string percent_encode(std::string_view s, std::string_view also_keep, bool space_as_plus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c) || also_keep.find(ch) != std::string_view::npos) {
      out += ch;
    } else if (c == ' ' && space_as_plus) {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

// The token stays one path segment whatever it holds.
std::string token_segment(std::string_view token) {
  return percent_encode(common::trim_view(token), ":", false);
}

std::string without_token(std::string text, std::string_view token) {
  const std::string raw = common::trim(token);
  if (raw.empty()) return text;
  text = common::replace_all(std::move(text), token_segment(raw), "***");
  return common::replace_all(std::move(text), raw, "***");
}

std::string method_url(const BotApiEndpoint& api, std::string_view method, std::string_view token) {
  std::string base = api.base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/bot" + token_segment(token) + "/" + std::string(method);
}

}  // namespace

void read_bot_answer(std::string_view raw, BotApiResult& out) {
  const std::string body = common::sanitize_utf8(raw);
  const auto json = body.empty() ? std::optional<common::Json>(common::Json::object())
                                 : common::parse_json_object(body);
  if (!json) {
    out.error = "resposta do Telegram não é um objeto JSON";
    return;
  }
  if (common::get_bool(*json, "ok").value_or(false)) {
    out.ok = true;
    out.result = common::member_or_null(*json, "result");
    return;
  }
  const auto description = common::scalar_text(common::member_or_null(*json, "description"));
  out.error = description ? *description : common::cut_codepoints(body, kNotOkBodyChars);
}

std::string form_encode(const FormFields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!value) continue;
    if (!out.empty()) out += '&';
    out += percent_encode(name, "", true) + "=" + percent_encode(*value, "", true);
  }
  return out;
}

BotExchange bot_exchange(const BotApiEndpoint& api, std::string_view method, std::string_view token,
                         std::optional<std::string> body, std::string_view content_type,
                         double timeout_s, HttpErrorText http_errors, double idle_timeout_s) {
  HttpRequest request;
  request.url = method_url(api, method, token);
  request.idle_timeout_s = idle_timeout_s;
  if (body) {
    request.method = "POST";
    request.headers.emplace_back("Content-Type", std::string(content_type));
    request.body = std::move(body);
  }
  const UrlOpenResult opened = urlopen(request, api.trust, timeout_s);
  BotExchange out;
  if (!opened.response) {
    out.result.error = opened.failure ? humanize_ssl_error(*opened.failure) : std::string();
  } else {
    const HttpResponse& response = *opened.response;
    out.http_status = response.status;
    if (response.status >= 200 && response.status < 300) {
      read_bot_answer(response.body, out.result);
    } else if (http_errors == HttpErrorText::kStatusAndBody) {
      out.result.error =
          "HTTP " + std::to_string(response.status) + ": " +
          common::cut_codepoints(common::sanitize_utf8(response.body), kHttpErrorBodyChars);
    } else {
      std::string text = "HTTP Error " + std::to_string(response.status);
      if (!response.reason.empty()) text += ": " + response.reason;
      out.result.error = humanize_ssl_error(text);
    }
  }
  out.result.error = without_token(std::move(out.result.error), token);
  return out;
}

BotApiResult telegram_api(const BotApiEndpoint& api, std::string_view method,
                          std::string_view token, const FormFields& fields, double timeout_s) {
  std::optional<std::string> body;
  if (!fields.empty()) body = form_encode(fields);
  return bot_exchange(api, method, token, std::move(body), "application/x-www-form-urlencoded",
                      timeout_s)
      .result;
}

}  // namespace detail

namespace {

constexpr double kShortCallTimeoutS = 15.0;
constexpr std::size_t kMessageChars = 4000;

BotApiResult failed(std::string error) {
  BotApiResult r;
  r.error = std::move(error);
  return r;
}

bool looks_like_phone_number(std::string_view chat_id) {
  std::string digits;
  for (const char c : chat_id) {
    if (c != ' ' && c != '-') digits += c;
  }
  return digits.size() >= 12 && std::all_of(digits.begin(), digits.end(), [](char c) {
           return std::isdigit(static_cast<unsigned char>(c)) != 0;
         });
}

}  // namespace

BotApiResult telegram_get_me(const BotApiEndpoint& api, std::string_view token) {
  BotApiResult r = detail::telegram_api(api, "getMe", token, {}, kShortCallTimeoutS);
  if (!r.ok) return r;
  r.id = common::get_int(r.result, "id");
  r.username = common::get_string(r.result, "username");
  r.first_name = common::get_string(r.result, "first_name");
  return r;
}

BotApiResult resolve_results_chat_id(const BotApiEndpoint& api, std::string_view chat_id,
                                     std::string_view token) {
  const std::string id = common::trim(chat_id);
  if (id.empty()) return failed("Chat ID vazio");
  if (id.starts_with('+') || id.find_first_of("()") != std::string::npos) {
    return failed(
        "Telegram não aceita número de celular no bot. Use «Conectar Telegram» (1 clique) ou o "
        "Chat ID.");
  }
  if (looks_like_phone_number(id)) {
    return failed(
        "Isso parece número de celular. Telegram exige Chat ID — use o botão «Conectar "
        "Telegram».");
  }
  BotApiResult r;
  if (!id.starts_with('@')) {
    r.ok = true;
    r.chat_id = id;
    return r;
  }
  const BotApiResult chat =
      detail::telegram_api(api, "getChat", token, {{"chat_id", id}}, kShortCallTimeoutS);
  if (!chat.ok) {
    return failed(chat.error.empty()
                      ? "Não achei esse @usuário. Ele precisa ter falado /start no bot."
                      : chat.error);
  }
  const auto resolved = common::text_or_number(common::member_or_null(chat.result, "id"));
  if (!resolved) return failed("getChat sem id");
  r.ok = true;
  r.chat_id = *resolved;
  r.resolved_from = id;
  return r;
}

BotApiResult send_telegram_message(const BotApiEndpoint& api, std::string_view text,
                                   std::string_view token, std::string_view chat_id,
                                   const SendOptions& options) {
  FormFields fields{{"chat_id", common::trim(chat_id)},
                    {"text", common::cut_codepoints(text, kMessageChars)},
                    {"disable_web_page_preview", "true"}};
  if (!options.parse_mode.empty()) fields.emplace_back("parse_mode", options.parse_mode);
  if (options.reply_to_message_id.value_or(0) != 0) {
    fields.emplace_back("reply_to_message_id", std::to_string(*options.reply_to_message_id));
  }
  BotApiResult r = detail::telegram_api(api, "sendMessage", token, fields,
                                        options.timeout_s.value_or(kBotApiTimeoutS));
  if (r.ok) r.message_id = common::get_int(r.result, "message_id");
  return r;
}

BotApiResult set_telegram_message_reaction(const BotApiEndpoint& api, std::string_view token,
                                           std::string_view chat_id, std::int64_t message_id,
                                           std::string_view emoji, double timeout_s) {
  common::Json body = common::Json::object();
  body["chat_id"] = common::trim(chat_id);
  body["message_id"] = message_id;
  common::Json reaction = common::Json::object();
  reaction["type"] = "emoji";
  reaction["emoji"] = std::string(emoji);
  body["reaction"] = common::Json::array({reaction});
  BotApiResult r =
      detail::bot_exchange(api, "setMessageReaction", token, common::dump(body), "application/json",
                           timeout_s, detail::HttpErrorText::kHumanized)
          .result;
  r.result = nullptr;
  return r;
}

}  // namespace orvo::delivery
