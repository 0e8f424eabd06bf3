#include "delivery/delivery_settings.h"

#include <array>
#include <initializer_list>
#include <optional>
#include <vector>

#include "common/paths.h"
#include "common/text.h"

namespace orvo::delivery {

namespace fs = std::filesystem;
using common::Json;

namespace {

constexpr std::array<std::string_view, 4> kResultFlags = {"enabled", "send_on_pass", "send_on_fail",
                                                          "attach_screenshot"};

const Json* object_at(const Json& j, std::string_view key) { return common::get_object(j, key); }

bool has(const Json& j, std::string_view key) { return j.is_object() && j.contains(key); }

bool truth_of(const Json& j, std::string_view key) {
  return common::truthy(common::member_or_null(j, key));
}

std::string text_at(const Json& j, std::string_view key) {
  return setting_text(common::member_or_null(j, key));
}

// A per-user file as the merge may see it: its preferences alone. One that held anything else
// (a secret an older version copied there, a chat or server somebody planted) is rewritten with
// its preferences only (best effort).
std::optional<Json> read_user_file(const fs::path& path, bool final_line_break) {
  auto obj = read_json_object_file(path);
  if (!obj) return obj;
  Json prefs = detail::preferences_only(*obj);
  if (prefs != *obj) (void)write_settings_file(path, settings_json_text(prefs, final_line_break));
  return prefs;
}

// Keep-filled merge of a target: a blank text from src never replaces a stored one.
void merge_tg(TelegramTarget& t, const Json* src) {
  if (!src || !src->is_object()) return;
  if (has(*src, "enabled")) t.enabled = truth_of(*src, "enabled");
  for (auto [key, field] : {std::pair{"bot_token", &t.bot_token}, {"chat_id", &t.chat_id}}) {
    if (!has(*src, key)) continue;
    std::string v = common::trim(text_at(*src, key));
    if (!v.empty() || field->empty()) *field = std::move(v);
  }
}

void apply_results_section(ResultsChannelSettings& r, const Json& sec) {
  bool* flags[] = {&r.enabled, &r.send_on_pass, &r.send_on_fail, &r.attach_screenshot};
  for (std::size_t i = 0; i < kResultFlags.size(); ++i) {
    if (has(sec, kResultFlags[i])) *flags[i] = truth_of(sec, kResultFlags[i]);
  }
  if (has(sec, "workshop_label")) r.workshop_label = text_at(sec, "workshop_label");
  merge_tg(r.telegram, object_at(sec, "telegram"));
}

void apply_email(EmailSettings& e, const Json& src) {
  if (has(src, "enabled")) e.enabled = truth_of(src, "enabled");
  if (has(src, "use_tls")) e.use_tls = truth_of(src, "use_tls");
  if (has(src, "smtp_port")) {
    const auto port = common::whole_number(common::member_or_null(src, "smtp_port"));
    if (port && *port > 0 && *port < 65536) e.smtp_port = static_cast<int>(*port);
  }
  for (auto [key, field] : {std::pair{"smtp_host", &e.smtp_host},
                            {"username", &e.username},
                            {"password", &e.password},
                            {"from_addr", &e.from_addr},
                            {"to_addr", &e.to_addr}}) {
    if (has(src, key)) *field = text_at(src, key);
  }
}

Json tg_json(const TelegramTarget& t) {
  return Json{{"enabled", t.enabled}, {"bot_token", t.bot_token}, {"chat_id", t.chat_id}};
}

Json results_json(const ResultsChannelSettings& r) {
  return Json{{"enabled", r.enabled},
              {"send_on_pass", r.send_on_pass},
              {"send_on_fail", r.send_on_fail},
              {"attach_screenshot", r.attach_screenshot},
              {"workshop_label", r.workshop_label},
              {"telegram", tg_json(r.telegram)}};
}

// The flat form of telegram.json: whole beside the program, its preferences alone per-user.
Json client_payload(const ResultsChannelSettings& r) {
  return Json{{"enabled", r.enabled},
              {"send_on_pass", r.send_on_pass},
              {"send_on_fail", r.send_on_fail},
              {"attach_screenshot", r.attach_screenshot},
              {"workshop_label", r.workshop_label},
              {"bot_token", r.telegram.bot_token},
              {"chat_id", r.telegram.chat_id}};
}

// The chat stored in telegram.json beside the program, in any of its forms.
std::string stored_chat(const SettingsFolders& where) {
  const auto obj = read_json_object_file(portable_telegram_path(where));
  if (!obj) return {};
  DeliverySettings s;
  detail::apply_telegram_client_file(s, *obj);
  return common::trim(s.results.telegram.chat_id);
}

SavedFile write_telegram_client(const SettingsFolders& where, const ResultsChannelSettings& r) {
  ResultsChannelSettings out = r;
  if (common::trim(out.telegram.chat_id).empty()) {
    if (auto chat = stored_chat(where); !chat.empty()) out.telegram.chat_id = chat;
  }
  const Json whole = client_payload(out);
  SavedFile saved{telegram_config_path(where), ensure_user_dir(where.user_dir)};
  if (!saved.ok()) return saved;
  saved.error =
      write_settings_file(saved.path, settings_json_text(detail::preferences_only(whole), true));
  if (!saved.ok()) return saved;
  const fs::path beside = portable_telegram_path(where);
  if (auto error = write_settings_file(beside, settings_json_text(whole, true)); !error.empty()) {
    saved = {beside, "não foi possível gravar " + common::path_text(beside) + " (" + error +
                         "); o canal de resultados fica como estava"};
  }
  return saved;
}

void patch_appdata_results(const SettingsFolders& where, const ResultsChannelSettings& r) {
  Json obj = read_json_object_file(config_path(where)).value_or(Json::object());
  Json& res = obj["results"];
  if (!res.is_object()) res = Json::object();
  res["send_on_pass"] = r.send_on_pass;
  res["send_on_fail"] = r.send_on_fail;
  res["attach_screenshot"] = r.attach_screenshot;
  res["workshop_label"] = r.workshop_label;
  (void)write_settings_file(config_path(where),
                            settings_json_text(detail::preferences_only(obj), true));
}

DeliverySettings load_config_locked(const SettingsFolders& where) {
  DeliverySettings s = default_config();
  const bool user_ok = ensure_user_dir(where.user_dir).empty();
  const auto kit = read_json_object_file(portable_config_path(where));
  std::optional<Json> user;
  if (user_ok) user = read_user_file(config_path(where), true);
  if (!user && kit) {
    // The one-time copy of the kit: what of it a per-user file may hold.
    user = detail::preferences_only(*kit);
    if (user_ok) (void)write_settings_file(config_path(where), settings_json_text(*user, false));
  }
  // The shop's channels, secrets and switches: the program folder alone.
  if (kit) detail::apply_config_dict(s, *kit, /*with_results=*/false);
  const auto tg_portable = read_json_object_file(portable_telegram_path(where));
  const Json* kit_results = kit ? object_at(*kit, "results") : nullptr;
  if (tg_portable) {
    detail::apply_telegram_client_file(s, *tg_portable);
  } else if (kit_results) {
    apply_results_section(s.results, *kit_results);
  }
  const ResultsChannelSettings shop_results = s.results;
  const bool kit_channel = !tg_portable && kit_results &&
                           (s.results.enabled || !common::trim(s.results.telegram.chat_id).empty());
  // This PC's preferences over them.
  if (user) detail::apply_config_dict(s, *user);
  std::optional<Json> tg_user;
  if (user_ok) tg_user = read_user_file(telegram_config_path(where), true);
  if (tg_user) detail::apply_telegram_client_file(s, *tg_user);
  if (common::trim(s.results.telegram.bot_token).empty() && kit_results) {
    if (const Json* tg = object_at(*kit_results, "telegram")) {
      s.results.telegram.bot_token = common::trim(text_at(*tg, "bot_token"));
    }
  }
  // First start with a kit that names a results chat: both copies from the kit's own section.
  if (kit_channel && !tg_user) {
    (void)write_settings_file(portable_telegram_path(where),
                              settings_json_text(client_payload(shop_results), true));
  }
  if (user_ok && !tg_user && (tg_portable || kit_channel)) {
    (void)write_settings_file(
        telegram_config_path(where),
        settings_json_text(detail::preferences_only(client_payload(s.results)), true));
  }
  return s;
}

SavedFile save_config_locked(const DeliverySettings& s, const SettingsFolders& where) {
  ResultsChannelSettings r;
  r.enabled = s.results.enabled;
  r.send_on_pass = s.results.send_on_pass;
  r.send_on_fail = s.results.send_on_fail;
  r.attach_screenshot = s.results.attach_screenshot;
  r.workshop_label = s.results.workshop_label;
  const Json given = tg_json(s.results.telegram);
  merge_tg(r.telegram, &given);
  SavedFile saved = write_telegram_client(where, r);
  if (!saved.ok()) return saved;
  patch_appdata_results(where, r);
  return saved;
}

}  // namespace

namespace detail {

void apply_config_dict(DeliverySettings& s, const Json& obj, bool with_results) {
  if (has(obj, "auto_send_after_dump"))
    s.auto_send_after_dump = truth_of(obj, "auto_send_after_dump");
  if (const Json* tg = object_at(obj, "telegram")) {
    merge_tg(s.telegram, tg);
    merge_tg(s.dumps_telegram, tg);
  }
  if (const Json* dumps = object_at(obj, "dumps")) {
    if (const Json* tg = object_at(*dumps, "telegram")) {
      merge_tg(s.dumps_telegram, tg);
      merge_tg(s.telegram, tg);
    }
  }
  if (with_results) {
    if (const Json* res = object_at(obj, "results")) apply_results_section(s.results, *res);
  }
  if (const Json* email = object_at(obj, "email")) apply_email(s.email, *email);
}

void apply_telegram_client_file(DeliverySettings& s, const Json& obj) {
  if (const Json* res = object_at(obj, "results")) {
    apply_results_section(s.results, *res);
    return;
  }
  ResultsChannelSettings& r = s.results;
  bool* flags[] = {&r.enabled, &r.send_on_pass, &r.send_on_fail, &r.attach_screenshot};
  for (std::size_t i = 0; i < kResultFlags.size(); ++i) {
    if (has(obj, kResultFlags[i])) *flags[i] = truth_of(obj, kResultFlags[i]);
  }
  if (has(obj, "workshop_label")) r.workshop_label = text_at(obj, "workshop_label");
  if (const Json* tg = object_at(obj, "telegram")) {
    merge_tg(r.telegram, tg);
    return;
  }
  // The flat form is the program's own: its texts are taken exactly as written, blank included.
  if (has(obj, "bot_token")) r.telegram.bot_token = text_at(obj, "bot_token");
  if (has(obj, "chat_id")) r.telegram.chat_id = text_at(obj, "chat_id");
  if (has(obj, "enabled")) r.telegram.enabled = truth_of(obj, "enabled");
}

Json preferences_only(const Json& obj) {
  Json out = Json::object();
  for (const SettingKey& key : SETTINGS_KEYS) {
    if (key.role != SettingRole::kPreference) continue;
    const std::vector<std::string> parts = common::split(key.path, '.');
    const Json* at = &obj;
    for (const std::string& part : parts) {
      at = at->is_object() && at->contains(part) ? &(*at)[part] : nullptr;
      if (!at) break;
    }
    if (!at || at->is_object() || at->is_array()) continue;
    Json* dest = &out;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      Json& next = (*dest)[parts[i]];
      if (!next.is_object()) next = Json::object();
      dest = &next;
    }
    (*dest)[parts.back()] = *at;
  }
  return out;
}

}  // namespace detail

Json to_json(const DeliverySettings& s) {
  const auto& e = s.email;
  return Json{{"auto_send_after_dump", s.auto_send_after_dump},
              {"dumps", Json{{"telegram", tg_json(s.dumps_telegram)}}},
              {"results", results_json(s.results)},
              {"telegram", tg_json(s.telegram)},
              {"email", Json{{"enabled", e.enabled},
                             {"smtp_host", e.smtp_host},
                             {"smtp_port", e.smtp_port},
                             {"use_tls", e.use_tls},
                             {"username", e.username},
                             {"password", e.password},
                             {"from_addr", e.from_addr},
                             {"to_addr", e.to_addr}}}};
}

DeliverySettings default_config() { return {}; }

fs::path portable_config_path(const SettingsFolders& where) { return where.app_dir / CONFIG_NAME; }
fs::path portable_telegram_path(const SettingsFolders& where) {
  return where.app_dir / TELEGRAM_NAME;
}
fs::path config_path(const SettingsFolders& where) { return where.user_dir / CONFIG_NAME; }
fs::path telegram_config_path(const SettingsFolders& where) {
  return where.user_dir / TELEGRAM_NAME;
}

DeliverySettings load_config(const SettingsFolders& where) {
  const auto lock = lock_settings_files();
  return load_config_locked(where);
}

SavedFile save_config(const DeliverySettings& s, const SettingsFolders& where) {
  const auto lock = lock_settings_files();
  return save_config_locked(s, where);
}

DisconnectOutcome disconnect_results_telegram(const SettingsFolders& where) {
  const auto lock = lock_settings_files();
  DeliverySettings s = load_config_locked(where);
  s.results.enabled = false;
  s.results.telegram.enabled = false;
  const SavedFile saved = save_config_locked(s, where);
  return {common::trim(s.results.telegram.chat_id), saved.error};
}

bool telegram_ready(const TelegramTarget& t) {
  return t.enabled && !common::trim(t.bot_token).empty() && !common::trim(t.chat_id).empty();
}

std::string results_bot_token(const DeliverySettings& s) {
  std::string tok = common::trim(s.results.telegram.bot_token);
  return tok.empty() ? common::trim(s.dumps_telegram.bot_token) : tok;
}

std::string results_chat_id(const DeliverySettings& s) {
  return common::trim(s.results.telegram.chat_id);
}

bool any_channel_enabled(const DeliverySettings& s) {
  return telegram_ready(s.dumps_telegram) ||
         (s.email.enabled && !common::trim(s.email.smtp_host).empty() &&
          !common::trim(s.email.to_addr).empty());
}

bool results_channel_ready(const DeliverySettings& s) {
  return s.results.enabled && !results_chat_id(s).empty() && !results_bot_token(s).empty();
}

bool should_send_result(std::string_view verdict_code, const DeliverySettings& s) {
  if (!results_channel_ready(s)) return false;
  const std::string code = common::to_upper(verdict_code);
  if (code == "PASS") return s.results.send_on_pass;
  if (code == "FAIL" || code == "ABORTED" || code == "INTERRUPTED" || code == "INCONCLUSIVE") {
    return s.results.send_on_fail;
  }
  return false;
}

}  // namespace orvo::delivery
