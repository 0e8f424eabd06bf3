// The crash journal ("caixa-preta"): every event-log line is appended to LIVE.txt as it happens,
// the latest activity of a running test is kept in HEARTBEAT.txt, and session.json says whether
// a test session is running, so that the next start can tell an unclean exit (freeze, blue
// screen, power cut) and show what was kept. In normal mode each write reaches the disk before
// the call returns. Writes never fail the caller; a root that cannot be written is skipped, and
// LIVE.txt is written only while it is the plain file the session began (a link or another file
// put in its place, as a user may in their own folder, is refused: see last_error).
// Threads: log and heartbeat may be called from any thread of the main process (one lock keeps
// their lines whole); start_session and mark_clean belong to the UI thread. Worker processes
// write through worker_log only.
#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "platform/file_append.h"
#include "runtime/usb_runtime.h"

namespace orvo::runtime {

inline constexpr std::string_view BLACKBOX_DIR_ENV = "ORVOVANTREX_BLACKBOX_DIR";
inline constexpr std::string_view ALLOW_LOCAL_BLACKBOX_ENV = "ORVOVANTREX_ALLOW_LOCAL_BLACKBOX";

// What check_unclean_shutdown found in the root of a session that never closed.
struct UncleanShutdownInfo {
  std::string root;               // folder of the journal
  std::string live_path;          // its LIVE.txt
  common::Json session;           // the parsed session.json
  std::string heartbeat;          // HEARTBEAT.txt without surrounding blanks; empty when unreadable
  std::vector<std::string> tail;  // the last 50 non-blank lines of LIVE.txt, oldest first
};

// Where the journal takes the time and its flush rules from; tests replace them.
struct BlackboxEnv {
  std::function<std::tm()> local_time;   // the local wall-clock time
  common::MonotonicClock monotonic;      // for the heartbeat interval
  std::function<BootProfile()> profile;  // flush and heartbeat rules
  static BlackboxEnv system();
};

// The program root ("blackbox" in program_dir) when it can be created and written, and the
// per-user root ("blackbox" in user_dir) when ORVOVANTREX_ALLOW_LOCAL_BLACKBOX is "1" or the
// program root is unusable. Repeats (compared without regard to case) are dropped.
std::vector<std::filesystem::path> default_blackbox_roots(const std::filesystem::path& program_dir,
                                                          const std::filesystem::path& user_dir);
// The same for this process: the program folder and the per-user folder.
std::vector<std::filesystem::path> default_blackbox_roots();

class Blackbox {
 public:
  // Uses the given roots (the first is the primary), or the default roots when none are given.
  // Creates the roots and points ORVOVANTREX_BLACKBOX_DIR at the primary root, so worker
  // processes started afterwards write there.
  explicit Blackbox(std::vector<std::filesystem::path> roots = {},
                    BlackboxEnv env = BlackboxEnv::system());

  const std::vector<std::filesystem::path>& roots() const { return roots_; }
  const std::filesystem::path& primary() const { return primary_; }
  std::string session_id() const;
  bool active() const;

  // Paths of the journal files in root, or in the primary root.
  std::filesystem::path live_path(const std::optional<std::filesystem::path>& root = {}) const;
  std::filesystem::path heartbeat_path(const std::optional<std::filesystem::path>& root = {}) const;
  std::filesystem::path session_path(const std::optional<std::filesystem::path>& root = {}) const;

  void start_session(std::string_view test_name, std::string_view app);
  void log(std::string_view text);
  void heartbeat(std::string_view text);
  void end_session(std::string_view result);
  void mark_clean();
  std::optional<UncleanShutdownInfo> check_unclean_shutdown() const;
  // The primary root, created if missing.
  std::filesystem::path open_folder() const;
  // The last write that failed, as "<file>: <reason>"; empty while every write went through.
  std::string last_error() const;

 private:
  std::string clock_line(std::string_view text) const;
  bool durable() const;
  // Each writes, remembers a failure for last_error, and says whether it wrote.
  bool append_live(std::size_t root, std::string_view line, bool durable);
  bool replace(const std::filesystem::path& path, std::string_view text, bool durable);
  void note_failure(const std::filesystem::path& path, const std::string& error);

  std::vector<std::filesystem::path> roots_;
  std::filesystem::path primary_;
  BlackboxEnv env_;
  std::vector<platform::JournalFile> live_;  // LIVE.txt of each root; under the module lock
  mutable std::mutex state_mu_;              // session_id_, active_, last_heartbeat_, last_error_
  std::string session_id_;
  bool active_ = false;
  std::optional<double> last_heartbeat_;
  std::string last_error_;
};

// The process-wide journal, created on the first call with the default roots.
Blackbox& get_blackbox();

// For worker processes: appends the line to LIVE.txt and replaces HEARTBEAT.txt in the folder
// named by ORVOVANTREX_BLACKBOX_DIR; does nothing when that is unset or empty. Never fails.
void worker_log(std::string_view text);

}  // namespace orvo::runtime
