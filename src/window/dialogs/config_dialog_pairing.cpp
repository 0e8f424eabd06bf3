/*
 * Links a Telegram chat to the program and keeps the channel's values in step with the saved
 * settings. pair() checks the bot on a worker, on_identity() opens the bot with a fresh code and
 * starts a second worker that waits for that code, and on_started() stores the chat it brings.
 * busy_ stays set from the first step to the last, so one pairing runs at a time and load() leaves
 * the values alone meanwhile. Saving goes through persist(), which reads the stored settings again
 * before changing its own part of them.
 */
#include "window/dialogs/config_dialog_pairing.h"

#include <QUrl>
#include <memory>
#include <random>

#include "common/text.h"
#include "runtime/ui/qt_text.h"
#include "window/run/dispatcher.h"

namespace orvo::window {

namespace {

constexpr std::string_view kNoKit =
    "Não foi possível conectar.\nConfirme que o pendrive tem dump_delivery.json (kit da oficina) e "
    "fale com o suporte.";

// Shortens the service's address for the error message. Text in which Qt finds no host, such as a
// bare name without a scheme, is shown whole.
std::string api_host(const delivery::BotApiEndpoint& api) {
  const std::string host = QUrl(runtime::ui::q(api.base_url)).host().toStdString();
  return host.empty() ? api.base_url : host;
}

}  // namespace

// The name goes into the link in on_identity() unescaped, so it may hold nothing but ASCII
// letters, digits and underscores: "ab-cde" fails on the dash, "abcd" on its length.
bool valid_bot_username(std::string_view name) {
  if (name.size() < 5 || name.size() > 32) return false;
  for (const char c : name) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string make_pairing_code() {
  // random_device reads the operating system's source (getrandom, rand_s), so a code seen by
  // someone else says nothing about the next one.
  std::random_device rd;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string code = "ORVO";
  // Each byte gives two digits, high half first: 0x0A, 0xF3 and 0x7C make ORVO0AF37C, one of
  // 16,777,216 possible codes.
  for (int i = 0; i < 3; ++i) {
    const auto byte = static_cast<unsigned>(rd() & 0xFFU);
    code += kHex[byte >> 4U];
    code += kHex[byte & 0xFU];
  }
  return code;
}

std::string stored_channel_status(bool sending_on, const std::string& chat) {
  // Without a chat there is nothing to report, so the text is empty even when sending is on.
  if (chat.empty()) return {};
  return sending_on ? "Conectado · " + chat : "Chat salvo · " + chat + " (ative o envio)";
}

struct ResultsChannel::Identity {
  // Starts as unreachable, so a refused or incomplete answer needs no branch of its own in pair().
  enum Kind { no_token, unreachable, ready } kind = unreachable;
  std::string token;  // held in memory for the wait only
  std::string username;
};

ResultsChannel::ResultsChannel(PairingSeams seams, QObject* parent)
    : QObject(parent), seams_(std::move(seams)) {}

// Replaces the values in memory, unsaved edits included, with those in the file. During a pairing
// it does nothing, so the progress text and the values of that pairing are not overwritten.
void ResultsChannel::load() {
  if (busy_) return;
  const delivery::DeliverySettings s = delivery::load_config(seams_.folders);
  const delivery::ResultsChannelSettings& r = s.results;
  res_on.set(r.enabled);
  res_pass.set(r.send_on_pass);
  res_fail.set(r.send_on_fail);
  res_label.set(r.workshop_label);
  res_tg_chat.set(common::trim(r.telegram.chat_id));
  pair_status.set(stored_channel_status(r.enabled, res_tg_chat.get()));
}

void ResultsChannel::pair(QWidget* box_parent) {
  // Set before the busy test, so the boxes of a pairing already under way appear over the dialog
  // opened last.
  box_parent_ = box_parent;
  if (busy_) {
    seams_.dialogs->information(box_parent, "Telegram",
                                "Uma conexão com o Telegram já está em andamento.\nConclua-a ou "
                                "aguarde o tempo esgotar antes de tentar de novo.");
    return;
  }
  busy_ = true;
  // The kit and the service are read on a thread: a slow stick or network never stalls the UI.
  const delivery::SettingsFolders folders = seams_.folders;
  const delivery::BotApiEndpoint api = seams_.api;
  UiDispatcher::instance().run<Identity>(
      this,
      [folders, api]() {
        Identity id;
        try {
          id.token = delivery::results_bot_token(delivery::load_config(folders));
          if (id.token.empty()) {
            id.kind = Identity::no_token;
            return id;
          }
          const delivery::BotApiResult me = delivery::telegram_get_me(api, id.token);
          // Without a usable name no link can be built, so such an answer counts as a failed
          // connection even when the service replied.
          if (me.ok && me.username && valid_bot_username(*me.username)) {
            id.kind = Identity::ready;
            id.username = *me.username;
          }
        } catch (...) {
          id.kind = Identity::unreachable;
        }
        return id;
      },
      [this](Identity id) { on_identity(id); });
}

void ResultsChannel::on_identity(const Identity& id) {
  if (id.kind != Identity::ready) {
    // Each way out of a pairing has to clear busy_, here on failure and otherwise in on_started();
    // if it stayed set, later attempts would be refused.
    busy_ = false;
    const std::string text =
        id.kind == Identity::no_token
            ? std::string(kNoKit)
            : "Não foi possível conectar ao Telegram.\nVerifique internet / firewall (" +
                  api_host(seams_.api) + ") ou fale com o suporte.";
    seams_.dialogs->warning(box_parent(), "Telegram", text);
    return;
  }
  const std::string code = make_pairing_code();
  pair_status.set("Aguardando conexão…");
  try {
    // A link that cannot be opened does not end the pairing; the wait still starts, and the box
    // below shows the code.
    if (seams_.open_url) seams_.open_url("https://t.me/" + id.username + "?start=" + code);
  } catch (...) {
  }
  const std::string token = id.token;
  // The wait starts once, when the box is closed, or when the dialog it belongs to goes with it.
  auto started = std::make_shared<bool>(false);
  // The lambda is copied into both the signal connection and the box, so the flag is shared
  // through a pointer; a bool captured by value would be separate in each copy and the wait could
  // start twice.
  auto start_wait = [this, token, code, started] {
    if (*started) return;
    *started = true;
    const delivery::BotApiEndpoint api = seams_.api;
    const delivery::PairingOptions wait = seams_.wait;
    UiDispatcher::instance().run<delivery::BotApiResult>(
        this,
        [api, token, code, wait]() {
          try {
            return delivery::wait_for_bot_start(api, token, code, wait);
          } catch (...) {
            // Turns an exception into a failed result, so on_started() still runs and clears
            // busy_.
            delivery::BotApiResult r;
            r.error = "falhou";
            return r;
          }
        },
        [this](const delivery::BotApiResult& r) { on_started(r); });
  };
  // If the dialog goes and takes the box with it before its callback runs, this starts the wait
  // instead; with neither, busy_ would stay set.
  if (box_parent() != nullptr) connect(box_parent(), &QObject::destroyed, this, start_wait);
  seams_.dialogs->information(
      box_parent(), "Conectar Telegram",
      "1) O Telegram vai abrir no bot\n2) Toque em INICIAR / START\n3) Volte aqui — aguardando "
      "(até ~90s)\n\nCódigo: " +
          code,
      start_wait);
}

void ResultsChannel::on_started(const delivery::BotApiResult& r) {
  busy_ = false;
  // Success needs a chat id as well as ok; without one there is nowhere to send results, and the
  // values stay as they were.
  if (!r.ok || !r.chat_id) {
    pair_status.set(r.error.empty() ? "falhou" : r.error);
    return;
  }
  // Chat and switch are set before persist(), which writes what the values hold. It also saves
  // other edits made on the tab so far. When saving fails, they remain in memory and the status
  // says so.
  res_tg_chat.set(*r.chat_id);
  res_on.set(true);
  const std::string name = r.name.value_or("");
  const std::string line =
      name.empty() ? "Conectado · " + *r.chat_id : "Conectado · " + name + " · " + *r.chat_id;
  const delivery::SavedFile saved = persist();
  pair_status.set(saved.ok() ? line + " · salvo" : "Conectado, mas não salvou: " + saved.error);
}

delivery::SavedFile ResultsChannel::persist() {
  // Starts from the stored settings and changes the results part alone, so the rest of the file
  // keeps its content.
  delivery::DeliverySettings s = delivery::load_config(seams_.folders);
  // An empty chat in memory takes up the stored one instead of erasing it.
  if (res_tg_chat.get().empty()) res_tg_chat.set(common::trim(s.results.telegram.chat_id));
  delivery::ResultsChannelSettings& r = s.results;
  r.enabled = res_on.get();
  r.send_on_pass = res_pass.get();
  r.send_on_fail = res_fail.get();
  r.attach_screenshot = true;
  r.workshop_label = common::trim(res_label.get());
  r.telegram.enabled = res_on.get();
  r.telegram.chat_id = res_tg_chat.get();
  return delivery::save_config(s, seams_.folders);
}

void ResultsChannel::save(QWidget* box_parent) {
  box_parent_ = box_parent;
  const delivery::SavedFile saved = persist();
  if (!saved.ok()) {
    seams_.dialogs->warning(box_parent, "Relatório Remoto",
                            "Não foi possível salvar a configuração.\n" + saved.error);
    return;
  }
  // The file is already written at this point; the tests only choose the message. A missing chat
  // is reported before a missing token, and neither matters while sending is off.
  if (res_on.get() && res_tg_chat.get().empty()) {
    seams_.dialogs->warning(box_parent, "Relatório Remoto",
                            "Ainda não conectado.\nUse «Conectar Telegram».");
  } else if (res_on.get() &&
             delivery::results_bot_token(delivery::load_config(seams_.folders)).empty()) {
    seams_.dialogs->warning(box_parent, "Relatório Remoto",
                            "Não foi possível ativar o envio.\nFale com o suporte.");
  } else {
    seams_.dialogs->information(box_parent, "Relatório Remoto", "Configuração salva.");
  }
}

void ResultsChannel::disconnect(QWidget* box_parent) {
  box_parent_ = box_parent;
  // A saved chat with sending off still goes on to the question; only with neither is there
  // nothing to do.
  if (res_tg_chat.get().empty() && !res_on.get()) {
    seams_.dialogs->information(box_parent, "Telegram", "Nenhuma conexão ativa para desconectar.");
    return;
  }
  seams_.dialogs->ask_yes_no(
      box_parent, "Desconectar Telegram",
      "Parar de enviar resultados neste aparelho?\n\nO chat fica salvo — dá para reconectar sem "
      "parear de novo.",
      [this](bool yes) {
        if (!yes) return;
        const delivery::DisconnectOutcome out =
            delivery::disconnect_results_telegram(seams_.folders);
        if (!out.ok()) {
          // The answer may come after the dialog has gone, so the parent is read from box_parent_
          // now rather than captured when the question was asked.
          seams_.dialogs->warning(box_parent_.data(), "Telegram",
                                  "Não foi possível desconectar.\n" + out.error);
          return;
        }
        // Changed only after the stored settings were, so a failed disconnect leaves the switch as
        // it was.
        res_on.set(false);
        // The chat id returned by the disconnect wins over the one in memory; with both empty, the
        // status is a plain "Desconectado".
        const std::string kept = out.chat_id.empty() ? res_tg_chat.get() : out.chat_id;
        if (!kept.empty()) res_tg_chat.set(kept);
        pair_status.set(kept.empty() ? "Desconectado" : "Desconectado · chat salvo " + kept);
        seams_.dialogs->information(box_parent_.data(), "Telegram",
                                    "Envio desligado. Chat preservado.");
      });
}

}  // namespace orvo::window
