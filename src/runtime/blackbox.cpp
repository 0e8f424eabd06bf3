#include "runtime/blackbox.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <set>

#include "common/text.h"
#include "platform/environment.h"
#include "platform/file_append.h"
#include "platform/files.h"
#include "platform/system.h"
#include "runtime/portable_assets.h"

namespace orvo::runtime {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kLive = "LIVE.txt";
constexpr std::string_view kHeartbeat = "HEARTBEAT.txt";
constexpr std::string_view kSession = "session.json";
constexpr std::size_t kTailLines = 50;

// One lock for every journal instance of the process: lines of the UI thread and of background
// threads must not interleave inside a file.
std::mutex& module_mutex() {
  static std::mutex mu;
  return mu;
}

std::string utf8(const fs::path& p) {
  const auto u = p.u8string();
  return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}

std::tm system_local_time() {
  try {
    return fmt::localtime(std::time(nullptr));
  } catch (...) {
    return std::tm{};
  }
}

std::string hms(const std::tm& t) { return fmt::format("{:%H:%M:%S}", t); }

// Replaces the file through a new temporary file, so that two processes replacing the same file
// never write into one temporary file. Empty on success, else what failed.
std::string write_atomic(const fs::path& path, std::string_view text, bool durable) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  return platform::write_file_atomic(path, text, durable);
}

std::string append_line(platform::JournalFile& live, std::string_view line, bool durable) {
  std::error_code ec;
  fs::create_directories(live.path().parent_path(), ec);
  std::string data(line);
  if (data.empty() || data.back() != '\n') data += '\n';
  return live.append(data, durable);
}

// Anything but an empty plain file at LIVE.txt is set aside when a session begins: the log of
// the session before, or what a user left in the way (a link, a folder), which the session's
// appends would refuse.
bool in_the_way(const fs::path& live) {
  std::error_code ec;
  const auto st = fs::symlink_status(live, ec);
  if (ec || st.type() == fs::file_type::not_found) return false;
  return st.type() != fs::file_type::regular || fs::file_size(live, ec) > 0 || ec;
}

// "crash_or_run_<session>_prev.txt"; a session started within the same second as the one before
// would overwrite that one's log, so a taken name gets a counter after the session part.
fs::path archive_path(const fs::path& root, const std::string& session_id) {
  auto name = [&](int n) {
    return root / (n == 1 ? fmt::format("crash_or_run_{}_prev.txt", session_id)
                          : fmt::format("crash_or_run_{}_{}_prev.txt", session_id, n));
  };
  std::error_code ec;
  for (int n = 1; n < 1000; ++n) {
    if (!fs::exists(name(n), ec)) return name(n);
  }
  return name(1);
}

// The journal's folder may be open to the user of the PC: its files are read as they are
// written, never through a link planted in their place, and only as much as is shown.
constexpr std::size_t kMaxSmallFileBytes = std::size_t{64} << 10;
constexpr std::size_t kLiveTailBytes = std::size_t{1} << 20;

std::string read_text_replaced(const fs::path& p) {
  auto raw = platform::read_plain_file(p, kMaxSmallFileBytes);
  return raw ? common::sanitize_utf8(*raw) : std::string();
}

// The last lines of LIVE.txt; a line cut by the start of the read is left out.
std::vector<std::string> live_tail_lines(const fs::path& p) {
  const auto raw = platform::read_plain_file_tail(p, kLiveTailBytes);
  if (!raw) return {};
  std::vector<std::string> lines;
  for (auto& line : common::split_lines(common::sanitize_utf8(*raw))) {
    if (!common::trim_view(line).empty()) lines.push_back(std::move(line));
  }
  if (raw->size() == kLiveTailBytes && !lines.empty()) lines.erase(lines.begin());
  return lines;
}

}  // namespace

BlackboxEnv BlackboxEnv::system() {
  return {system_local_time, common::steady_seconds, [] { return boot_profile(); }};
}

std::vector<fs::path> default_blackbox_roots(const fs::path& program_dir,
                                             const fs::path& user_dir) {
  const auto allow = platform::get_env(ALLOW_LOCAL_BLACKBOX_ENV);
  const bool allow_local = allow && common::trim(*allow) == "1";
  std::vector<fs::path> raw;
  const auto program_root = program_dir / "blackbox";
  std::error_code ec;
  fs::create_directories(program_root, ec);
  if (!ec) {
    const auto probe = program_root / ".write_test";
    if (write_atomic(probe, "ok", false).empty() && fs::remove(probe, ec) && !ec) {
      raw.push_back(program_root);
    }
  }
  if (allow_local || raw.empty()) raw.push_back(user_dir / "blackbox");
  std::vector<fs::path> out;
  std::set<std::string> seen;
  for (const auto& r : raw) {
    if (seen.insert(common::to_lower(utf8(r))).second) out.push_back(r);
  }
  return out;
}

std::vector<fs::path> default_blackbox_roots() {
  return default_blackbox_roots(app_dir(), user_data_dir());
}

Blackbox::Blackbox(std::vector<fs::path> roots, BlackboxEnv env)
    : roots_(roots.empty() ? default_blackbox_roots() : std::move(roots)),
      primary_(roots_.front()),
      env_(std::move(env)),
      session_id_(fmt::format("{:%Y%m%d_%H%M%S}", env_.local_time())) {
  for (const auto& r : roots_) {
    std::error_code ec;
    fs::create_directories(r, ec);
    live_.emplace_back(live_path(r));
  }
  platform::set_env(BLACKBOX_DIR_ENV, utf8(primary_));
}

std::string Blackbox::session_id() const {
  std::lock_guard lock(state_mu_);
  return session_id_;
}

bool Blackbox::active() const {
  std::lock_guard lock(state_mu_);
  return active_;
}

fs::path Blackbox::live_path(const std::optional<fs::path>& root) const {
  return root.value_or(primary_) / kLive;
}
fs::path Blackbox::heartbeat_path(const std::optional<fs::path>& root) const {
  return root.value_or(primary_) / kHeartbeat;
}
fs::path Blackbox::session_path(const std::optional<fs::path>& root) const {
  return root.value_or(primary_) / kSession;
}

std::string Blackbox::clock_line(std::string_view text) const {
  return hms(env_.local_time()) + "  " + std::string(text);
}

void Blackbox::note_failure(const fs::path& path, const std::string& error) {
  if (error.empty()) return;
  std::lock_guard lock(state_mu_);
  last_error_ = utf8(path) + ": " + error;
}

std::string Blackbox::last_error() const {
  std::lock_guard lock(state_mu_);
  return last_error_;
}

// Callers hold the module lock.
bool Blackbox::append_live(std::size_t root, std::string_view line, bool durable) {
  const auto err = append_line(live_[root], line, durable);
  note_failure(live_[root].path(), err);
  return err.empty();
}

bool Blackbox::replace(const fs::path& path, std::string_view text, bool durable) {
  const auto err = write_atomic(path, text, durable);
  note_failure(path, err);
  return err.empty();
}

bool Blackbox::durable() const {
  try {
    return env_.profile().blackbox_fsync;
  } catch (...) {
    return true;
  }
}

void Blackbox::start_session(std::string_view test_name, std::string_view app) {
  const std::tm now = env_.local_time();
  const auto sid = fmt::format("{:%Y%m%d_%H%M%S}", now);
  {
    std::lock_guard lock(state_mu_);
    session_id_ = sid;
    active_ = true;
  }
  const bool d = durable();
  const std::string header = fmt::format(
      "===== {} · sessão {} =====\nInício: {:%Y-%m-%d %H:%M:%S}\nTeste: {}\n"
      "Se der tela azul, abra este arquivo após reiniciar.\n{}",
      app, sid, now, test_name, std::string(52, '='));
  common::Json session = common::Json::object();
  session["status"] = "RUNNING";
  session["session_id"] = sid;
  session["started_at"] = fmt::format("{:%Y-%m-%dT%H:%M:%S}", now);
  session["test"] = std::string(test_name);
  session["app"] = std::string(app);
  session["pid"] = platform::current_pid();
  const std::string session_text = common::dump_pretty(session);
  const std::string beat = hms(now) + "  TESTE INICIADO · " + std::string(test_name) + "\n";

  {
    std::lock_guard lock(module_mutex());
    for (std::size_t i = 0; i < roots_.size(); ++i) {
      try {
        const auto& root = roots_[i];
        const auto live = live_path(root);
        if (in_the_way(live)) {
          std::error_code ec;
          fs::rename(live, archive_path(root, sid), ec);
        }
        // The session's journal is the file made or found now; from here on it must stay so.
        live_[i] = platform::JournalFile(live);
        if (!append_live(i, header, d) || !replace(session_path(root), session_text, d)) continue;
        replace(heartbeat_path(root), beat, d);
      } catch (...) {
        // One root's trouble must not keep the session out of the other.
      }
    }
  }
  log("Caixa-preta ativa · " + utf8(primary_));
}

void Blackbox::log(std::string_view text) {
  try {
    const auto line = clock_line(text);
    const bool d = durable();
    std::lock_guard lock(module_mutex());
    for (std::size_t i = 0; i < roots_.size(); ++i) append_live(i, line, d);
  } catch (...) {
  }
}

void Blackbox::heartbeat(std::string_view text) {
  try {
    double interval = 0.0;
    try {
      interval = env_.profile().heartbeat_min_s;
    } catch (...) {
    }
    {
      std::lock_guard lock(state_mu_);
      const double now = env_.monotonic();
      if (interval > 0 && last_heartbeat_ && now - *last_heartbeat_ < interval) return;
      last_heartbeat_ = now;
    }
    const auto line = clock_line(text) + "\n";
    const bool d = durable();
    std::lock_guard lock(module_mutex());
    for (const auto& root : roots_) replace(heartbeat_path(root), line, d);
  } catch (...) {
  }
}

void Blackbox::end_session(std::string_view result) {
  log("FIM DO TESTE · resultado=" + std::string(result));
  heartbeat("FIM · " + std::string(result));
  mark_clean();
}

void Blackbox::mark_clean() {
  try {
    common::Json closed = common::Json::object();
    closed["status"] = "CLEAN_EXIT";
    closed["session_id"] = session_id();
    closed["closed_at"] = fmt::format("{:%Y-%m-%dT%H:%M:%S}", env_.local_time());
    const auto text = common::dump_pretty(closed);
    const bool d = durable();
    for (const auto& root : roots_) replace(session_path(root), text, d);
  } catch (...) {
  }
  std::lock_guard lock(state_mu_);
  active_ = false;
}

std::optional<UncleanShutdownInfo> Blackbox::check_unclean_shutdown() const {
  std::optional<UncleanShutdownInfo> kept;
  for (const auto& root : roots_) {
    try {
      const auto raw = platform::read_plain_file(session_path(root), kMaxSmallFileBytes);
      if (!raw || !common::is_valid_utf8(*raw)) continue;
      auto session = common::parse_json_object(*raw);
      if (!session || common::get_string(*session, "status") != "RUNNING") continue;
      UncleanShutdownInfo info;
      info.root = utf8(root);
      info.live_path = utf8(live_path(root));
      info.session = std::move(*session);
      info.heartbeat = common::trim(read_text_replaced(heartbeat_path(root)));
      const std::vector<std::string> lines = live_tail_lines(live_path(root));
      const auto skip = lines.size() > kTailLines ? lines.size() - kTailLines : 0;
      info.tail.assign(lines.begin() + static_cast<std::ptrdiff_t>(skip), lines.end());
      // On a tie the later root wins.
      if (!kept || info.tail.size() >= kept->tail.size()) kept = std::move(info);
    } catch (...) {
    }
  }
  return kept;
}

fs::path Blackbox::open_folder() const {
  std::error_code ec;
  fs::create_directories(primary_, ec);
  return primary_;
}

Blackbox& get_blackbox() {
  static Blackbox journal;
  return journal;
}

void worker_log(std::string_view text) {
  try {
    const auto dir = platform::get_env(BLACKBOX_DIR_ENV);
    if (!dir || dir->empty()) return;
    const fs::path root(std::u8string(dir->begin(), dir->end()));
    const bool d = boot_profile().blackbox_fsync;
    const auto line = hms(system_local_time()) + "  " + std::string(text);
    // Like the main process, a worker keeps writing only into the file its first line went to.
    static std::mutex mu;
    static std::optional<platform::JournalFile> live;
    {
      std::lock_guard lock(mu);
      if (!live || live->path() != root / kLive) live.emplace(root / kLive);
      if (!append_line(*live, line, d).empty()) return;
    }
    write_atomic(root / kHeartbeat, line + "\n", d);
  } catch (...) {
  }
}

}  // namespace orvo::runtime
