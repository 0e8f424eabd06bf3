/*
 * Masks bot tokens, stamps lines and keeps a run's lines within bounds. Each added line is tagged
 * as head, progress or neither, and the two counters follow those tags. Progress frames are
 * thinned first, and only then is the overall limit applied.
 */
#include "window/run/event_log.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/regex.h"

namespace orvo::window {

std::string redact_bot_tokens(std::string_view text) {
  // Token text as the Bot API issues it: letters, digits, '-' and '_'.
  static const common::Regex token(R"(bot\d+:[A-Za-z0-9_\-]+)", common::Regex::kIgnoreCase);
  // A token needs a colon, so text without one skips the regex.
  if (text.find(':') == std::string_view::npos) return std::string(text);
  return token.replace_all(text, "bot<redacted>");
}

std::string stamp_line(const std::tm& local, std::string_view text) {
  return fmt::format("{:02}:{:02}:{:02}  {}", local.tm_hour, local.tm_min, local.tm_sec, text);
}

void EventLines::add(std::string line, bool progress) {
  const bool head = !progress && head_ < HEAD;
  head_ += head ? 1 : 0;
  progress_ += progress ? 1 : 0;
  lines_.push_back({std::move(line), progress, head});
  // Each call adds at most one frame, so dropping one is enough to return to PROGRESS_KEPT.
  if (progress_ > PROGRESS_KEPT) drop_oldest_progress();
  if (lines_.size() <= LIMIT) return;
  // Oldest first, the head aside.
  std::size_t excess = lines_.size() - KEEP;
  // Rebuilt in order, because the kept head lines sit in front of the ones to cut.
  std::deque<Entry> kept;
  for (Entry& e : lines_) {
    if (excess > 0 && !e.head) {
      --excess;
      // Must follow the entries removed, or later frames would be dropped too early.
      progress_ -= e.progress ? 1 : 0;
      continue;
    }
    kept.push_back(std::move(e));
  }
  lines_ = std::move(kept);
}

void EventLines::drop_oldest_progress() {
  const auto it =
      std::find_if(lines_.begin(), lines_.end(), [](const Entry& e) { return e.progress; });
  if (it == lines_.end()) return;
  lines_.erase(it);
  --progress_;
}

std::vector<std::string> EventLines::all() const {
  std::vector<std::string> out;
  out.reserve(lines_.size());
  for (const Entry& e : lines_) out.push_back(e.text);
  return out;
}

std::vector<std::string> EventLines::tail(std::size_t n) const {
  const std::size_t from = lines_.size() > n ? lines_.size() - n : 0;
  std::vector<std::string> out;
  for (std::size_t i = from; i < lines_.size(); ++i) out.push_back(lines_[i].text);
  return out;
}

}  // namespace orvo::window
