#include "delivery/workshop_profile.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "common/text.h"
#include "platform/files.h"

namespace orvo::delivery {

namespace fs = std::filesystem;
using common::Json;

const std::string_view LGPD_TEXT =
    "Ao se cadastrar, você concorda que o Orvo Vantrex guarde o seu e-mail e os dados da oficina "
    "(nome, contato e logo) para suporte e para a melhoria do produto. Os relatórios de hardware "
    "só saem deste computador pelo envio de DUMPS e pelo Telegram que a própria oficina "
    "configura. A exclusão dos dados pode ser pedida ao suporte a qualquer momento.";

namespace {

using TextField = std::pair<std::string_view, std::string UserProfile::*>;
// The text fields in the file's key order, around the consent flag (after city) and has_logo
// (last).
constexpr std::array<TextField, 5> kLeadingTexts = {{{"display_name", &UserProfile::display_name},
                                                     {"workshop_name", &UserProfile::workshop_name},
                                                     {"email", &UserProfile::email},
                                                     {"phone", &UserProfile::phone},
                                                     {"city", &UserProfile::city}}};
constexpr std::array<TextField, 3> kTimes = {{{"lgpd_accepted_at", &UserProfile::lgpd_accepted_at},
                                              {"created_at", &UserProfile::created_at},
                                              {"updated_at", &UserProfile::updated_at}}};

std::string text_at(const Json& j, std::string_view key) {
  return setting_text(common::member_or_null(j, key));
}

bool blank(std::string_view s) { return common::trim_view(s).empty(); }

// How filled in a stored copy is, then how recent: the better copy wins the read.
std::pair<int, std::string> profile_rank(const Json& j) {
  int score = blank(text_at(j, "email")) ? 0 : 2;
  std::string name = text_at(j, "workshop_name");
  if (name.empty()) name = text_at(j, "display_name");
  if (!blank(name)) score += 1;
  if (common::truthy(common::member_or_null(j, "lgpd_accepted"))) score += 1;
  return {score, text_at(j, "updated_at")};
}

bool is_logo_png(std::string_view png) {
  static constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
  if (png.size() < 33 || png.substr(0, 8) != kSignature || png.substr(12, 4) != "IHDR") {
    return false;
  }
  const auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png[at + i]);
    return v;
  };
  // 8 bits per channel, colour type 6: RGBA.
  return be32(16) == kLogoSide && be32(20) == kLogoSide && png[24] == 8 && png[25] == 6;
}

void mirror_portable(const SettingsFolders& where, std::string_view name, std::string_view data) {
  if (!program_folder_writable(where.app_dir)) return;
  (void)write_settings_file(where.app_dir / name, data);
}

bool plain_file_at(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(p, ec));
}

UserProfile load_profile_locked(const SettingsFolders& where) {
  std::optional<Json> best;
  std::pair<int, std::string> best_rank;
  for (const auto& p : {profile_path(where), where.app_dir / PROFILE_NAME}) {
    auto obj = read_json_object_file(p);
    if (!obj) continue;
    auto rank = profile_rank(*obj);
    if (!best || rank > best_rank) {
      best = std::move(obj);
      best_rank = std::move(rank);
    }
  }
  UserProfile out = best ? profile_from_json(*best) : UserProfile{};
  if (logo_path(where)) out.has_logo = true;
  return out;
}

SavedFile save_profile_locked(UserProfile& p, const SettingsFolders& where,
                              std::chrono::system_clock::time_point now) {
  const std::string stamp = iso_utc(now);
  if (p.created_at.empty()) p.created_at = stamp;
  p.updated_at = stamp;
  p.email = normalize_email(p.email);
  SavedFile saved{profile_path(where), ensure_user_dir(where.user_dir)};
  if (!saved.ok()) return saved;
  const std::string text = settings_json_text(to_json(p), false);
  saved.error = write_settings_file(saved.path, text);
  if (saved.ok()) mirror_portable(where, PROFILE_NAME, text);
  return saved;
}

}  // namespace

Json to_json(const UserProfile& p) {
  Json j = Json::object();
  for (const auto& [key, member] : kLeadingTexts) j[std::string(key)] = p.*member;
  j["lgpd_accepted"] = p.lgpd_accepted;
  for (const auto& [key, member] : kTimes) j[std::string(key)] = p.*member;
  j["has_logo"] = p.has_logo;
  return j;
}

UserProfile profile_from_json(const Json& j) {
  UserProfile p;
  for (const auto& [key, member] : kLeadingTexts) p.*member = text_at(j, key);
  for (const auto& [key, member] : kTimes) p.*member = text_at(j, key);
  p.email = normalize_email(p.email);
  p.lgpd_accepted = common::truthy(common::member_or_null(j, "lgpd_accepted"));
  p.has_logo = common::truthy(common::member_or_null(j, "has_logo"));
  return p;
}

std::string normalize_email(std::string_view text) { return common::to_lower(common::trim(text)); }

bool is_valid_email(std::string_view text) {
  const std::string e = normalize_email(text);
  const auto is_blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  if (e.empty() || std::any_of(e.begin(), e.end(), is_blank)) return false;
  const auto at = e.find('@');
  if (at == std::string::npos || at == 0 || e.find('@', at + 1) != std::string::npos) {
    return false;
  }
  const std::string_view domain = std::string_view(e).substr(at + 1);
  for (std::size_t i = 1; i + 1 < domain.size(); ++i) {
    if (domain[i] == '.') return true;
  }
  return false;
}

std::string greeting_name(const UserProfile& p) {
  const std::string display = common::trim(p.display_name);
  const std::string workshop = common::trim(p.workshop_name);
  const std::string name =
      !display.empty() ? display : (!workshop.empty() ? workshop : common::trim(p.email));
  if (display.empty() && workshop.empty() && name.find('@') != std::string::npos) {
    return name.substr(0, name.find('@'));
  }
  return name.empty() ? "usuário" : name;
}

std::string iso_utc(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto us = floor<microseconds>(t);
  const auto day = floor<days>(us);
  const year_month_day ymd(day);
  const hh_mm_ss hms(us - day);
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  if (const auto frac = hms.subseconds().count(); frac != 0) out += fmt::format(".{:06}", frac);
  return out + "+00:00";
}

fs::path profile_path(const SettingsFolders& where) { return where.user_dir / PROFILE_NAME; }
fs::path logo_storage_path(const SettingsFolders& where) { return where.user_dir / LOGO_NAME; }

std::optional<fs::path> logo_path(const SettingsFolders& where) {
  for (const auto& p : {logo_storage_path(where), where.app_dir / LOGO_NAME}) {
    if (plain_file_at(p)) return p;
  }
  return std::nullopt;
}

UserProfile load_profile(const SettingsFolders& where) {
  const auto lock = lock_settings_files();
  return load_profile_locked(where);
}

SavedFile save_profile(UserProfile& p, const SettingsFolders& where) {
  const auto lock = lock_settings_files();
  return save_profile_locked(p, where, std::chrono::system_clock::now());
}

SavedFile save_workshop_logo_png(std::string_view png, const SettingsFolders& where) {
  if (!is_logo_png(png)) return {{}, "o logo não é um PNG RGBA de 256 x 256"};
  const auto lock = lock_settings_files();
  SavedFile saved{logo_storage_path(where), ensure_user_dir(where.user_dir)};
  if (!saved.ok()) return saved;
  saved.error = write_settings_file(saved.path, png);
  if (!saved.ok()) return saved;
  mirror_portable(where, LOGO_NAME, png);
  UserProfile p = load_profile_locked(where);
  p.has_logo = true;
  saved.error = save_profile_locked(p, where, std::chrono::system_clock::now()).error;
  return saved;
}

SavedFile clear_workshop_logo(const SettingsFolders& where) {
  const auto lock = lock_settings_files();
  std::error_code ec;
  fs::remove(logo_storage_path(where), ec);
  fs::remove(where.app_dir / LOGO_NAME, ec);
  UserProfile p = load_profile_locked(where);
  p.has_logo = false;
  return save_profile_locked(p, where, std::chrono::system_clock::now());
}

namespace detail {

SavedFile save_profile_at(UserProfile& p, const SettingsFolders& where,
                          std::chrono::system_clock::time_point now) {
  const auto lock = lock_settings_files();
  return save_profile_locked(p, where, now);
}

}  // namespace detail

}  // namespace orvo::delivery
