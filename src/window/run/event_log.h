// The main window's event log as data: the stamped lines kept for the run report, bounded so a
// long run with chatty workers never grows it without limit, and the masking of bot tokens that
// every text passes before it is kept, shown or journalled. Pure; any thread.
#pragma once

#include <cstddef>
#include <ctime>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::window {

// Replaces every "bot<digits>:<token text>" with "bot<redacted>", so a token that slips into an
// error text (a request address, a library message) never reaches a log, the journal or a report.
std::string redact_bot_tokens(std::string_view text);

// "HH:MM:SS  text".
std::string stamp_line(const std::tm& local, std::string_view text);

// Keeps the newest `keep` of `lines` once they pass `limit`.
template <class Lines>
void trim_lines(Lines& lines, std::size_t limit, std::size_t keep) {
  if (lines.size() > limit) lines.erase(lines.begin(), lines.end() - static_cast<long>(keep));
}

class EventLines {
 public:
  static constexpr std::size_t LIMIT = 800;
  static constexpr std::size_t KEEP = 600;

  void add(std::string line) {
    lines_.push_back(std::move(line));
    trim_lines(lines_, LIMIT, KEEP);
  }
  // Emptied when a run starts, so the report holds that run's lines.
  void clear() { lines_.clear(); }
  std::size_t size() const { return lines_.size(); }
  std::vector<std::string> all() const { return {lines_.begin(), lines_.end()}; }
  // The newest n lines, oldest first.
  std::vector<std::string> tail(std::size_t n) const;

 private:
  std::deque<std::string> lines_;
};

}  // namespace orvo::window
