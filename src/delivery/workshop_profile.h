// The workshop's profile on this PC: who operates (name, workshop, e-mail, phone, city), the
// data-protection consent, and the round logo. Every file is kept in the per-user folder and
// mirrored beside the program when that folder can be written, so a USB stick carries the
// profile to the next PC; reading takes the better of the two copies. Every operation runs
// under the settings-file lock; writes go through a temporary name and a rename.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "delivery/settings_files.h"

namespace orvo::delivery {

inline constexpr std::string_view PROFILE_NAME = "user_profile.json";
inline constexpr std::string_view LOGO_NAME = "workshop_logo.png";
inline constexpr int kLogoSide = 256;

// The consent paragraph shown under the profile dialog's check box.
extern const std::string_view LGPD_TEXT;

struct UserProfile {
  std::string display_name;
  std::string workshop_name;
  std::string email;  // trimmed and lower-cased
  std::string phone;
  std::string city;
  bool lgpd_accepted = false;
  std::string lgpd_accepted_at;  // UTC ISO 8601 of the first consent
  std::string created_at;        // UTC ISO 8601 of the first save
  std::string updated_at;        // UTC ISO 8601 of the last save
  bool has_logo = false;
};

common::Json to_json(const UserProfile& p);
// Texts as stored (numbers as their digits, null as ""), the e-mail normalised, flags by their
// truth.
UserProfile profile_from_json(const common::Json& j);

std::string normalize_email(std::string_view text);
// A local part, one "@", and a domain with a dot that has a character on each side; no blanks.
bool is_valid_email(std::string_view text);
// The name the header greets with: the operator, else the workshop, else the e-mail's local part.
std::string greeting_name(const UserProfile& p);
// A UTC time as "2025-03-04T05:06:07.123456+00:00", the fraction left out when it is zero.
std::string iso_utc(std::chrono::system_clock::time_point t);

std::filesystem::path profile_path(const SettingsFolders& where = SettingsFolders::of_process());
std::filesystem::path logo_storage_path(
    const SettingsFolders& where = SettingsFolders::of_process());
// The per-user logo, else the one beside the program, else none.
std::optional<std::filesystem::path> logo_path(
    const SettingsFolders& where = SettingsFolders::of_process());

// The better copy (more filled in, then the later update; the per-user one on a tie); an empty
// profile when neither can be read. Never fails.
UserProfile load_profile(const SettingsFolders& where = SettingsFolders::of_process());

// Stamps the profile (created_at once, updated_at always, e-mail normalised) and writes it; the
// copy beside the program is best effort and silently skipped on a read-only stick.
SavedFile save_profile(UserProfile& p,
                       const SettingsFolders& where = SettingsFolders::of_process());

// Stores a finished round logo given as a 256 x 256 8-bit RGBA PNG, and marks the profile.
SavedFile save_workshop_logo_png(std::string_view png,
                                 const SettingsFolders& where = SettingsFolders::of_process());
// Removes both copies of the logo and unmarks the profile.
SavedFile clear_workshop_logo(const SettingsFolders& where = SettingsFolders::of_process());

namespace detail {
SavedFile save_profile_at(UserProfile& p, const SettingsFolders& where,
                          std::chrono::system_clock::time_point now);
}  // namespace detail

}  // namespace orvo::delivery
