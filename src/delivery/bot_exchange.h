// Inside the Bot API client: one request to a method and the reading of its answer, shared by
// the senders that build their own bodies.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "delivery/bot_api.h"

namespace orvo::delivery::detail {

enum class HttpErrorText {
  kStatusAndBody,  // "HTTP <code>: <start of the body>"
  kHumanized,      // the opener's text, as for any other failure
};

struct BotExchange {
  BotApiResult result;
  long http_status = 0;  // 0 when nothing was answered
};

// Sends body (GET when absent) to the method and reads the answer into ok/error/result; every
// error text comes back without the token.
BotExchange bot_exchange(const BotApiEndpoint& api, std::string_view method, std::string_view token,
                         std::optional<std::string> body, std::string_view content_type,
                         double timeout_s,
                         HttpErrorText http_errors = HttpErrorText::kStatusAndBody);

// application/x-www-form-urlencoded: unreserved characters kept, blanks as "+", the rest %XX.
std::string form_encode(const FormFields& fields);

}  // namespace orvo::delivery::detail
