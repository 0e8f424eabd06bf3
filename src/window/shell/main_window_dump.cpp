// The DUMPS button: one workshop dump at a time and never during a run, its progress as event
// lines, and the automatic sending of the finished dump on the "DumpDelivery" thread, which
// reads only the settings record it is handed and ends in one event line.
#include <pthread.h>

#include <QPointer>
#include <thread>

#include "delivery/delivery_settings.h"
#include "diskevents/storage.h"
#include "runtime/ui/qt_text.h"
#include "window/run/dispatcher.h"
#include "window/shell/main_window.h"
#include "window/shell/workshop_dump_window.h"

namespace orvo::window {

using common::Json;

// dump_busy_ is set from the press until the result callback, the one place here that clears it.
// It does so before looking at result.ok, so a failed dump gives the button back too.
void OrvoStressApp::capture_workshop_dump() {
  if (dump_busy_) return;
  if (run_->running || run_->stopping) {
    append_event("DUMPS: pare o teste antes de capturar");
    return;
  }
  dump_busy_ = true;
  dump_button_->setEnabled(false);
  dump_button_->setText(runtime::ui::q(kDumpBusyCaption));
  append_event("DUMPS: capturando sensores + textos das abas…");
  start_workshop_dump_async(
      *this,
      [this](const DumpResult& result) {
        dump_busy_ = false;
        dump_button_->setEnabled(true);
        dump_button_->setText(runtime::ui::q(kDumpButtonCaption));
        if (!result.ok) {
          append_event("DUMPS: erro — " +
                       (result.error.empty() ? std::string("falha desconhecida") : result.error));
          return;
        }
        append_event("DUMPS OK");
        // The button is free again by now, so a slow sending does not hold up the next dump.
        maybe_deliver_dump(result);
      },
      [this](const std::string& text) { append_event("DUMPS: " + text); });
}

// The settings are loaded anew for each dump, so a change in Config counts from the next one.
// Without a folder or an enabled channel it returns silently; with automatic sending switched off
// it leaves a line.
void OrvoStressApp::maybe_deliver_dump(const DumpResult& result) {
  if (result.folder.empty()) return;
  const delivery::DeliverySettings settings = delivery::load_config(services_.delivery_folders);
  if (!delivery::any_channel_enabled(settings)) return;
  if (!settings.auto_send_after_dump) {
    append_event("DUMPS: envio automático desligado (Config → Relatório Remoto)");
    return;
  }
  append_event("DUMPS: enviando (Telegram/e-mail)…");
  // The machine's identity first, then the capture's summary, then an empty object, so the
  // delivery gets an object in the last case too.
  Json identity = !result.identity.empty()  ? result.identity
                  : !result.summary.empty() ? result.summary
                                            : Json::object();
  delivery::DumpDeliveryOptions options = services_.dump.delivery;
  options.api = services_.bot_api;
  options.where = services_.delivery_folders;
  // The thread is detached and may outlive the window, so it captures copies and not this. The
  // window is reached again only through the dispatcher.
  const QPointer<QObject> guard(this);
  std::thread([guard, folder = std::filesystem::path(result.folder), identity = std::move(identity),
               settings, options = std::move(options)] {
    // Linux allows 15 characters for a thread name; a longer one would be refused.
    pthread_setname_np(pthread_self(), "DumpDelivery");
    delivery::DumpDeliveryStatus status;
    // An exception leaving a thread's function ends the program, so both handlers turn it into a
    // status with an error text.
    try {
      status = delivery::deliver_dump_folder(folder, identity, settings, options);
    } catch (const std::exception& e) {
      status = delivery::DumpDeliveryStatus{};
      status.error = e.what();
    } catch (...) {
      status = delivery::DumpDeliveryStatus{};
      status.error = "falha desconhecida";
    }
    UiDispatcher::instance().hand_back(guard, [guard, line = dump_delivery_line(status)] {
      static_cast<OrvoStressApp*>(guard.data())->append_event(line);
    });
  }).detach();
}

// Does nothing until the storage tab has been opened: without its panel, storage_devices is left
// alone as well.
void OrvoStressApp::apply_dump_storage(const std::vector<Json>& devices,
                                       const std::vector<Json>& volumes) {
  const auto it = panels_.find("ARMAZENAMENTO");
  if (it == panels_.end()) return;
  it->second->refresh_storage(devices, volumes);
  try {
    // Stored before the drive is picked, so the new list stays even if picking fails. With no
    // match the run keeps following its present drive.
    storage_devices = devices;
    if (auto primary = diskevents::pick_primary_nvme(devices))
      run_->storage_primary = std::move(*primary);
  } catch (...) {
    // The panel is refreshed; the followed drive stays as it was.
  }
}

}  // namespace orvo::window
