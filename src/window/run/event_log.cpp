#include "window/run/event_log.h"

#include <fmt/format.h>

#include "common/regex.h"

namespace orvo::window {

std::string redact_bot_tokens(std::string_view text) {
  // Token text as the Bot API issues it: letters, digits, '-' and '_'.
  static const common::Regex token(R"(bot\d+:[A-Za-z0-9_\-]+)", common::Regex::kIgnoreCase);
  if (text.find(':') == std::string_view::npos) return std::string(text);
  return token.replace_all(text, "bot<redacted>");
}

std::string stamp_line(const std::tm& local, std::string_view text) {
  return fmt::format("{:02}:{:02}:{:02}  {}", local.tm_hour, local.tm_min, local.tm_sec, text);
}

std::vector<std::string> EventLines::tail(std::size_t n) const {
  const std::size_t from = lines_.size() > n ? lines_.size() - n : 0;
  return {lines_.begin() + static_cast<long>(from), lines_.end()};
}

}  // namespace orvo::window
