// Where the program sends things: the shop's DUMPS bot and chat, the results channel of this PC
// and the dump e-mail server, merged on every request from the workshop kit beside the program
// ("dump_delivery.json", which the shop edits and the program never writes), its per-user copy,
// and the results channel's "telegram.json" beside the program and per-user. No state between
// calls; every operation runs under the settings-file lock, so loads and saves from the UI and
// the delivery threads never interleave their writes.
//
// The shop's secrets (every bot token and the SMTP password) are read only from the two files
// in the program folder, each time. No file in the per-user folder ever holds one: the per-user
// copies are written without those keys, a secret found in a per-user file is ignored and the
// file rewritten without it, and the results bot's token is the one of telegram.json beside the
// program when that holds one, else the kit's results token (else the DUMPS bot posts results).
#pragma once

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

// Persists the results channel of s (nothing else of it): both telegram.json copies and the
// results section of the per-user dump_delivery.json. An empty chat id never erases a stored
// one. Fails only when the per-user telegram.json cannot be written.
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
}  // namespace detail

}  // namespace orvo::delivery
