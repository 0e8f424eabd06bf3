// Posting the run START and END messages to the shop's results chat: START with an hourglass
// reaction, END as a reply to START, the result window's picture as a reply to END, and START's
// reaction swapped for the verdict's. Each call blocks on the caller's thread (the window's
// delivery threads) for its requests, posts each message once and never throws; the window ties
// the two calls of one run together.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "delivery/bot_api.h"
#include "delivery/delivery_settings.h"
#include "delivery/run_messages.h"

namespace orvo::delivery {

struct RunDeliveryOptions {
  BotApiEndpoint api{};
  MessageContext context{};  // its folders are also where absent settings are loaded from
};

struct StartMessageStatus {
  bool ok = false;  // START posted
  std::optional<std::int64_t> message_id;
  std::optional<std::string> skipped;  // nothing was tried
  std::optional<BotApiResult> telegram;
  std::optional<std::string> error;
  std::optional<BotApiResult> reaction;  // the hourglass
};

struct EndMessageStatus {
  bool ok = false;  // END posted
  std::optional<BotApiResult> telegram;
  std::optional<std::string> skipped;
  std::optional<std::filesystem::path> screenshot;  // set once a photo was attempted
  std::optional<BotApiResult> photo;
  std::optional<std::string> photo_error;
  std::optional<BotApiResult> start_reaction;
  std::optional<std::string> error;
};

// What a run's START shows: StartDeliveryExtras (battery included).
StartMessageStatus deliver_test_start(std::string_view run_id, std::string_view test_name,
                                      std::optional<double> target_minutes,
                                      const common::Json& identity, const common::Json& extras,
                                      const std::optional<DeliverySettings>& settings = {},
                                      const RunDeliveryOptions& options = {});

// What a run's END says. force_screenshot is given (true or false) for a run that had a START,
// which then always gets its END; without it the pass and fail options decide and the settings
// whether the picture goes along. A picture file that exists but cannot be read makes the call
// fail after END was posted.
struct ResultDelivery {
  std::string verdict_code{};
  std::string test_name{};
  double elapsed_s = 0;
  common::Json identity = common::Json::object();
  std::vector<std::string> errors{};
  common::Json extras = common::Json::object();  // ResultDeliveryExtras
  std::optional<std::filesystem::path> screenshot{};
  std::optional<bool> force_screenshot{};
  std::string run_id{};
  std::optional<std::int64_t> start_message_id{};
};

EndMessageStatus deliver_test_result(const ResultDelivery& run,
                                     const std::optional<DeliverySettings>& settings = {},
                                     const RunDeliveryOptions& options = {});

}  // namespace orvo::delivery
