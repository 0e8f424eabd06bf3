// Inside the Bot API client: one request to a method and the reading of its answer, shared by
// the senders that build their own bodies.
#pragma once

#include <cstdint>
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
// error text comes back without the token. With an idle time-out (above 0) the exchange may last
// as long as bytes keep moving, and timeout_s bounds the connection alone.
BotExchange bot_exchange(const BotApiEndpoint& api, std::string_view method, std::string_view token,
                         std::optional<std::string> body, std::string_view content_type,
                         double timeout_s,
                         HttpErrorText http_errors = HttpErrorText::kStatusAndBody,
                         double idle_timeout_s = 0);

// Reads the body of a 2xx answer into ok and result, or into the service's description (else the
// body's start) as the error.
void read_bot_answer(std::string_view raw, BotApiResult& out);

// Scans one getUpdates result (anything but a list counts as empty): moves offset past every
// update seen and gives the first chat whose message is "/start <code>"; code is upper-case.
std::optional<BotApiResult> find_start_update(const common::Json& updates, std::string_view code,
                                              std::optional<std::int64_t>& offset);

// "----OrvoStress" and 32 lower-case hex digits from the system's random source.
std::string multipart_boundary();
// The present text fields of a multipart/form-data body, each as its own part, in order.
std::string multipart_text_fields(const FormFields& fields, std::string_view boundary);

// application/x-www-form-urlencoded: unreserved characters kept, blanks as "+", the rest %XX.
std::string form_encode(const FormFields& fields);

}  // namespace orvo::delivery::detail
