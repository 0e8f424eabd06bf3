// The results channel of this PC as the settings dialog's "Relatório" tab edits it, and the
// Telegram pairing that sets its chat. The values and the pairing in flight live with the main
// window, not with the dialog's widgets, so a bot start that arrives after the dialog closed is
// still applied and saved. Bot API calls and the settings reads they need run on threads of
// their own; everything else, and every value here, is UI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>
#include <string_view>

#include "delivery/bot_api.h"
#include "delivery/delivery_settings.h"
#include "window/kit/dialogs.h"
#include "window/kit/settings_vars.h"

namespace orvo::window {

// What the pairing talks to; tests point it at temporary folders and a loopback Bot API.
struct PairingSeams {
  delivery::SettingsFolders folders;
  delivery::BotApiEndpoint api;
  delivery::PairingOptions wait;  // the bot start is awaited for wait.timeout_s (90 s)
  std::function<bool(const std::string& url)> open_url;  // the shell's opener; may fail
  Dialogs* dialogs = nullptr;
};

// Only such a name goes into the link the shell opens: a bot name is 5 to 32 letters, digits
// and underscores, and anything else from the service is not trusted as a path.
bool valid_bot_username(std::string_view name);

// "ORVO" and six upper-case hexadecimal digits from the operating system's random source.
std::string make_pairing_code();

// The line under the pairing buttons for a stored channel.
std::string stored_channel_status(bool sending_on, const std::string& chat);

class ResultsChannel : public QObject {
 public:
  ResultsChannel(PairingSeams seams, QObject* parent);

  Observable<bool> res_on{false};
  Observable<bool> res_pass{true};
  Observable<bool> res_fail{true};
  Observable<std::string> res_label;
  Observable<std::string> res_tg_chat;
  Observable<std::string> pair_status;

  // The stored channel, read afresh when the dialog is built; kept as it is while a pairing is
  // under way, whose outcome is about to land on these values.
  void load();
  bool pairing() const { return busy_; }

  // The tab's actions; their boxes are parented to box_parent while it exists.
  void pair(QWidget* box_parent);
  void disconnect(QWidget* box_parent);
  void save(QWidget* box_parent);
  // Writes these values as the stored results channel; the per-user telegram.json written.
  delivery::SavedFile persist();

 private:
  struct Identity;
  void on_identity(const Identity& id);
  void on_started(const delivery::BotApiResult& r);
  QWidget* box_parent() const { return box_parent_.data(); }

  PairingSeams seams_;
  QPointer<QWidget> box_parent_;
  bool busy_ = false;  // from the press until the outcome is applied: one pairing at a time
};

}  // namespace orvo::window
