// Where the program sends things: the shop's DUMPS bot and chat, the results channel of this PC
// and the dump e-mail server, merged on every request from the workshop kit beside the program
// ("dump_delivery.json", which the shop edits and the program never writes), its per-user copy,
// and the results channel's "telegram.json" beside the program and per-user. No state between
// calls; every operation runs under the settings-file lock, so loads and saves from the UI and
// the delivery threads never interleave their writes.
//
// The program folder is the shop's; the per-user folder belongs to whoever uses the PC and may be
// written by them while this program runs elevated. So the shop's secrets (every bot token and
// the SMTP password) and everything that says where they go or whether a channel is on (chats,
// the SMTP server, port, user and recipient, the switches) are read from the two files in the
// program folder only. Per-user files hold and give only the preferences listed as such in
// SETTINGS_KEYS; anything else found in one is ignored and the file rewritten without it, and
// nothing read from one is ever written into the program folder by a load.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/json.h"
#include "delivery/settings_files.h"

namespace orvo::delivery {

inline constexpr std::string_view CONFIG_NAME = "dump_delivery.json";
inline constexpr std::string_view TELEGRAM_NAME = "telegram.json";

struct TelegramTarget {
  bool enabled = false;
  std::string bot_token;  // a secret of the shop
  std::string chat_id;    // a numeric id as text, or "@name"
};

// The results channel: the chat that receives run START and END messages.
struct ResultsChannelSettings {
  bool enabled = false;
  bool send_on_pass = true;
  bool send_on_fail = true;  // also cancelled, interrupted and inconclusive runs
  bool attach_screenshot = true;
  std::string workshop_label;
  TelegramTarget telegram;  // the paired chat; an empty token means the DUMPS bot's
};

struct EmailSettings {
  bool enabled = false;
  std::string smtp_host;
  int smtp_port = 587;
  bool use_tls = true;
  std::string username;
  std::string password;  // a secret of the shop
  std::string from_addr;
  std::string to_addr;
};

struct DeliverySettings {
  bool auto_send_after_dump = false;
  TelegramTarget dumps_telegram;  // "dumps": {"telegram": ...}
  ResultsChannelSettings results;
  TelegramTarget telegram;  // the older top-level copy of the DUMPS target, kept equal to it
  EmailSettings email;
};

// What a key of the two files may do.
enum class SettingRole {
  kSecret,      // a secret of the shop: read from the program folder only, never written elsewhere
  kShop,        // where the shop's things go or whether a channel is on: program folder only
  kPreference,  // harmless: a per-user file may hold it, and its value wins there
};

struct SettingKey {
  std::string_view path;  // dotted, from the top of the file
  SettingRole role;
};

// Every key the program reads from dump_delivery.json and from telegram.json in any of its
// forms, the flat form last. The one list of the shop's secrets, and the one allow-list of what
// a per-user file may hold.
inline constexpr std::array<SettingKey, 30> SETTINGS_KEYS = {{
    {"auto_send_after_dump", SettingRole::kShop},
    {"dumps.telegram.enabled", SettingRole::kShop},
    {"dumps.telegram.bot_token", SettingRole::kSecret},
    {"dumps.telegram.chat_id", SettingRole::kShop},
    {"results.enabled", SettingRole::kShop},
    {"results.send_on_pass", SettingRole::kPreference},
    {"results.send_on_fail", SettingRole::kPreference},
    {"results.attach_screenshot", SettingRole::kPreference},
    {"results.workshop_label", SettingRole::kPreference},
    {"results.telegram.enabled", SettingRole::kShop},
    {"results.telegram.bot_token", SettingRole::kSecret},
    {"results.telegram.chat_id", SettingRole::kShop},
    {"telegram.enabled", SettingRole::kShop},
    {"telegram.bot_token", SettingRole::kSecret},
    {"telegram.chat_id", SettingRole::kShop},
    {"email.enabled", SettingRole::kShop},
    {"email.smtp_host", SettingRole::kShop},
    {"email.smtp_port", SettingRole::kShop},
    {"email.use_tls", SettingRole::kShop},
    {"email.username", SettingRole::kShop},
    {"email.password", SettingRole::kSecret},
    {"email.from_addr", SettingRole::kShop},
    {"email.to_addr", SettingRole::kShop},
    {"enabled", SettingRole::kShop},
    {"send_on_pass", SettingRole::kPreference},
    {"send_on_fail", SettingRole::kPreference},
    {"attach_screenshot", SettingRole::kPreference},
    {"workshop_label", SettingRole::kPreference},
    {"bot_token", SettingRole::kSecret},
    {"chat_id", SettingRole::kShop},
}};

// The layout of dump_delivery.json, keys in their documented order.
common::Json to_json(const DeliverySettings& s);

DeliverySettings default_config();

std::filesystem::path portable_config_path(const SettingsFolders& where);
std::filesystem::path portable_telegram_path(const SettingsFolders& where);
// The per-user files; the per-user folder is not created by these.
std::filesystem::path config_path(const SettingsFolders& where);
std::filesystem::path telegram_config_path(const SettingsFolders& where);

// The merged settings. May write the per-user copy of the kit (once) and either telegram.json;
// those writes are best effort, and unreadable files count as missing, so this never fails.
DeliverySettings load_config(const SettingsFolders& where = SettingsFolders::of_process());

// Persists the results channel of s (nothing else of it): telegram.json beside the program with
// the chat and switch, and the preferences in the per-user telegram.json and the results section
// of the per-user dump_delivery.json. An empty chat id never erases a stored one. Fails when
// either telegram.json cannot be written: a pairing kept only per-user would never be used.
SavedFile save_config(const DeliverySettings& s,
                      const SettingsFolders& where = SettingsFolders::of_process());

struct DisconnectOutcome {
  std::string chat_id;  // the chat that stays stored (sending is off)
  std::string error;
  bool ok() const { return error.empty(); }
};
// Switches the results channel off and keeps its chat, so it can be switched on again without a
// new pairing.
DisconnectOutcome disconnect_results_telegram(
    const SettingsFolders& where = SettingsFolders::of_process());

// A target is ready when it is enabled and has a token and a chat.
bool telegram_ready(const TelegramTarget& t);
// The results channel's own token, else the DUMPS bot's; trimmed.
std::string results_bot_token(const DeliverySettings& s);
std::string results_chat_id(const DeliverySettings& s);
// The DUMPS target is ready, or the e-mail is on with a server and a recipient.
bool any_channel_enabled(const DeliverySettings& s);
// Results are on with a chat and a token (the results target's own flag is not consulted).
bool results_channel_ready(const DeliverySettings& s);
// Whether a finished run with this verdict code (any case) goes to the results chat.
bool should_send_result(std::string_view verdict_code, const DeliverySettings& s);

namespace detail {
// The merges, for the tests of their rules: a dump_delivery.json object (its results section
// only when with_results), and a telegram.json object in any of its three forms.
void apply_config_dict(DeliverySettings& s, const common::Json& obj, bool with_results = true);
void apply_telegram_client_file(DeliverySettings& s, const common::Json& obj);
// The keys of obj that SETTINGS_KEYS calls preferences, with a value that is not a list or an
// object, in the list's order; nothing else.
common::Json preferences_only(const common::Json& obj);
}  // namespace detail

}  // namespace orvo::delivery
