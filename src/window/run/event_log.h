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

// A run's lines as its report and journal keep them. The run's first lines (what started, with
// which workers and settings) are never cut, and the workers' per-second progress frames are kept
// only as their newest few: eight CPU workers send two a second each, and a report made of them
// would lose the run's own lines to the cap within a minute.
class EventLines {
 public:
  static constexpr std::size_t LIMIT = 800;
  static constexpr std::size_t KEEP = 600;
  static constexpr std::size_t HEAD = 50;           // first non-progress lines, never cut
  static constexpr std::size_t PROGRESS_KEPT = 40;  // newest progress frames kept

  void add(std::string line, bool progress = false);
  // Emptied when a run starts, so the report holds that run's lines.
  void clear() {
    lines_.clear();
    head_ = 0;
    progress_ = 0;
  }
  std::size_t size() const { return lines_.size(); }
  std::vector<std::string> all() const;
  // The newest n lines, oldest first.
  std::vector<std::string> tail(std::size_t n) const;

 private:
  struct Entry {
    std::string text;
    bool progress = false;
    bool head = false;
  };
  void drop_oldest_progress();
  std::deque<Entry> lines_;
  std::size_t head_ = 0;
  std::size_t progress_ = 0;
};

}  // namespace orvo::window
