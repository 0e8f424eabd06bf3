// What every step of the self-update shares: the hand-edited "update.json" beside the program
// (read afresh by each operation, never cached), the channel and manifest address, where this
// process's update takes place and which public keys it trusts, the order of version texts, and
// the outcome type of the blocking steps. Stateless; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "delivery/ssl_util.h"

namespace orvo::delivery {

inline constexpr std::string_view kUpdateSettingsFile = "update.json";

struct UpdateSettings {
  std::string manifest_url;  // empty: updates are off
  bool check_on_startup = true;
  std::string channel = "stable";  // "stable" or "beta"
  std::string catalog_url;
};

// Where this process's update happens and what it trusts. of_process() gives the real one; tests
// point the folders, the version and the keys elsewhere.
// A package takes as long as the line needs; its download ends when no byte came for this long.
inline constexpr double kDownloadIdleTimeoutS = 120.0;

struct UpdateContext {
  std::filesystem::path app_dir;
  std::optional<std::filesystem::path> bundle_dir;
  std::filesystem::path temp_dir;
  std::string current_version;
  std::string default_manifest_url;
  // Hexadecimal Ed25519 public keys, current first. None usable: updates are off.
  std::vector<std::string> public_keys;
  TrustSettings trust;
  long pid = 0;
  double download_idle_timeout_s = kDownloadIdleTimeoutS;

  static UpdateContext of_process();
};

// A step's outcome: a failure text, or success with a value (which fetch_update_info leaves
// absent when nothing is offered).
template <typename T>
struct UpdateResult {
  std::optional<T> value;
  std::string error;
  bool ok() const { return error.empty(); }
  static UpdateResult failed(std::string text) { return {std::nullopt, std::move(text)}; }
};

// The settings with defaults filled in. A missing, unreadable or linked file, one that is not a
// JSON object, or one opening with a byte-order mark gives all defaults. Never fails.
UpdateSettings load_update_config(const UpdateContext& ctx);
std::string update_channel(const UpdateContext& ctx);
// The manifest address for the configured channel; "" when updates are off (no address, or no
// usable public key in this build).
std::string manifest_url(const UpdateContext& ctx);
// The program folder's write probe.
bool app_writable(const UpdateContext& ctx);

// Version texts compare by their runs of decimal digits, left to right, of any length; a text
// without digits reads as 0 and missing runs as zeros (1.2 equals 1.2.0). Negative, zero or
// positive like strcmp.
int compare_versions(std::string_view a, std::string_view b);
inline bool is_newer(std::string_view candidate, std::string_view current) {
  return compare_versions(candidate, current) > 0;
}

namespace detail {
// The bytes of an even-length hexadecimal text (any case); absent for anything else.
std::optional<std::string> hex_bytes(std::string_view hex);
std::string hex_text(std::string_view bytes);
// The usable keys among texts: 32-byte Ed25519 keys in hexadecimal, repeats dropped.
std::vector<std::string> usable_public_keys(const std::vector<std::string>& texts);
}  // namespace detail

}  // namespace orvo::delivery
