#include "delivery/settings_files.h"

#include "common/paths.h"
#include "common/text.h"
#include "delivery/plain_file.h"
#include "platform/files.h"
#include "platform/system.h"
#include "runtime/portable_assets.h"

namespace orvo::delivery {

namespace fs = std::filesystem;

namespace {

// Far above any settings or profile file; a bigger one was not written by this program.
constexpr std::size_t kMaxSettingsFileBytes = 4u << 20;

// No folder on the way to dir is a link: the folders above the per-user folder belong to the
// user too, and one of them turned into a link would lead this program's writes wherever the user
// chose. Folders on the way that do not exist yet are passed over.
bool no_link_on_the_way(const fs::path& dir) {
  std::error_code ec;
  fs::path p = fs::absolute(dir, ec).lexically_normal();
  if (ec) return false;
  if (p.filename().empty()) p = p.parent_path();
  for (;;) {
    const auto st = fs::symlink_status(p, ec);
    if (st.type() != fs::file_type::not_found && !is_plain_dir(p)) return false;
    const fs::path up = p.parent_path();
    if (up == p || up.empty()) return true;
    p = up;
  }
}

}  // namespace

SettingsFolders SettingsFolders::of_process() {
  return {runtime::app_dir(), runtime::user_data_dir()};
}

std::unique_lock<std::mutex> lock_settings_files() {
  static std::mutex mu;
  return std::unique_lock<std::mutex>(mu);
}

std::string ensure_user_dir(const fs::path& user_dir) {
  if (!no_link_on_the_way(user_dir)) {
    return common::path_text(user_dir) + " passa por um link; a pasta não é usada";
  }
  std::error_code ec;
  fs::create_directories(user_dir, ec);
  if (ec) return "não foi possível criar " + common::path_text(user_dir) + ": " + ec.message();
  if (!is_plain_dir(user_dir) || !no_link_on_the_way(user_dir)) {
    return common::path_text(user_dir) + " não é uma pasta";
  }
  return {};
}

std::optional<common::Json> read_json_object_file(const fs::path& path) {
  const auto bytes = read_plain_file(path, kMaxSettingsFileBytes);
  if (!bytes) return std::nullopt;
  return common::parse_json_object(*bytes);
}

std::string settings_json_text(const common::Json& j, bool final_line_break) {
  std::string text = common::dump_pretty(j);
  if (final_line_break) text += '\n';
  return text;
}

std::string write_settings_file(const fs::path& path, std::string_view text) {
  // Durable: this program provokes freezes and blue screens, and a pairing lost to one would go
  // unnoticed until a result fails to arrive.
  return platform::write_file_atomic(path, text, /*durable=*/true);
}

bool program_folder_writable(const fs::path& app_dir) {
  const fs::path probe = app_dir / (".write_test_" + std::to_string(platform::current_pid()));
  if (!platform::write_file_atomic(probe, "ok").empty()) return false;
  std::error_code ec;
  fs::remove(probe, ec);
  return true;
}

std::string setting_text(const common::Json& v) {
  if (v.is_number()) {
    if (const auto whole = common::whole_number(v)) return std::to_string(*whole);
  }
  return common::scalar_text(v).value_or("");
}

}  // namespace orvo::delivery
