// The reading of the Bot API's answers, which come from the network: the answer reader, and the
// pairing poll's scan of a getUpdates result.
#include "delivery/bot_exchange.h"
#include "testing/fuzzing/fuzz_target.h"

using orvo::testing::fuzzing::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = orvo::testing::fuzzing::as_text(data, size);
  orvo::delivery::BotApiResult answer;
  orvo::delivery::detail::read_bot_answer(text, answer);
  check(!answer.ok || answer.error.empty(), "a successful answer carries no error");
  std::optional<std::int64_t> offset;
  const auto match = orvo::delivery::detail::find_start_update(answer.result, "AB12", offset);
  check(!match || (match->ok && match->chat_id && match->name), "a match names its chat");
  return 0;
}
