// The workshop dump's window half: the capture thread, then on the UI thread the storage tab's
// refresh, every tab's texts and the identity, handed to the files the dump writes.
#include "window/shell/workshop_dump_window.h"

#include <pthread.h>

#include <QPointer>
#include <array>
#include <stdexcept>
#include <thread>

#include "common/clock.h"
#include "common/text.h"
#include "delivery/workshop_profile.h"
#include "diskevents/records/benchmark_volume.h"
#include "diskevents/scratch.h"
#include "diskevents/storage.h"
#include "inventory/report_identity.h"
#include "sensors/sensor_bridge.h"
#include "window/run/dispatcher.h"
#include "window/shell/main_window.h"

namespace orvo::window {

namespace fs = std::filesystem;
using common::Json;
namespace probe = sensors::sensor_probe;

namespace {

// Every tab but the events tab, in tab order.
constexpr std::array<std::string_view, 7> kDumpPanels{
    "CPU", "MEMÓRIA", "GPU", "MOTHERBOARD", "ARMAZENAMENTO", "BATERIA", "COMPLETO"};

std::string what_of(const std::exception_ptr& e) {
  return common::exception_text(e, "falha desconhecida");
}

DumpStorageListing list_storage_now() {
  DumpStorageListing out;
  out.devices = diskevents::devices_as_dicts(diskevents::list_storage_devices());
  for (const auto& v : diskevents::list_benchmark_volumes()) out.volumes.push_back(to_json(v));
  return out;
}

struct CaptureOutcome {
  probe::CaptureReport report;
  std::optional<DumpStorageListing> storage;  // listed only when the storage tab exists
};

// The UI-thread half: storage refresh, panel texts, identity, files.
void finish_dump(OrvoStressApp& window, const CaptureOutcome& outcome, const DumpDone& done,
                 const std::function<void(const std::string&)>& post_progress) {
  DumpResult result;
  try {
    post_progress("Atualizando SMART / unidades…");
    if (outcome.storage) {
      if (outcome.storage->error) {
        post_progress("SMART: " + *outcome.storage->error);
      } else {
        try {
          window.apply_dump_storage(outcome.storage->devices, outcome.storage->volumes);
        } catch (const std::exception& e) {
          post_progress(std::string("SMART: ") + e.what());
        }
      }
    }
    post_progress("Lendo textos das abas…");
    const Json panels = collect_ui_panels(window);
    const Json identity = dump_identity(window, probe::to_json(outcome.report.summary));
    const auto& services = window.services();
    const std::tm now = services.dump.local_now ? services.dump.local_now() : common::local_now();
    result = write_dump_files(dumps_root(services.delivery_folders.app_dir), outcome.report,
                              identity, panels, now);
    post_progress("DUMP salvo: " + fs::path(result.folder).filename().string());
  } catch (...) {
    result = DumpResult{};
    result.error = what_of(std::current_exception());
  }
  done(result);
}

}  // namespace

Json collect_ui_panels(OrvoStressApp& window) {
  const AppServices& services = window.services();
  Json out = Json::object();
  std::optional<sensors::Snapshot> snapshot;
  try {
    if (!services.read_snapshot) throw std::runtime_error("leitura de telemetria indisponível");
    snapshot = services.read_snapshot();
  } catch (...) {
    out["_snapshot_error"] = what_of(std::current_exception());
  }
  LiveExtra extra;
  try {
    if (!services.sensor_snapshot) throw std::runtime_error("leitura de sensores indisponível");
    extra.values["sensor_snapshot"] = sensors::to_json(services.sensor_snapshot());
  } catch (...) {
    out["_sensors_error"] = what_of(std::current_exception());
  }

  for (std::string_view view : kDumpPanels) {
    const std::string key(view);
    try {
      if (key == "BATERIA" && !window.has_battery()) {
        out[key] = {{"panel", key}, {"skipped", "sem bateria"}};
        continue;
      }
      BaseTestPanel* panel = window.ensure_panel(key);
      if (panel == nullptr) {
        out[key] = {{"panel", key}, {"error", "painel nao criado"}};
        continue;
      }
      std::optional<std::string> live_error;
      if (snapshot) {
        LiveExtra mine = extra;
        if (key == "CPU") mine.values["throttle"] = sensors::to_json(window.throttle_state());
        panel->force_live = true;
        try {
          panel->update_live(*snapshot, &mine);
        } catch (...) {
          live_error = what_of(std::current_exception());
        }
        panel->force_live = false;
      }
      Json entry = panel->export_ui_snapshot();
      if (live_error) entry["update_live_error"] = *live_error;
      out[key] = std::move(entry);
    } catch (...) {
      out[key] = {{"panel", key}, {"error", what_of(std::current_exception())}};
    }
  }

  try {
    out["_identity"] =
        to_json(inventory::build_report_identity(window.inventory().read_motherboard()));
  } catch (...) {
    out["_identity_error"] = what_of(std::current_exception());
  }
  return out;
}

Json dump_identity(OrvoStressApp& window, const Json& summary) {
  Json identity;
  try {
    identity = to_json(inventory::build_report_identity(window.inventory().read_motherboard()));
  } catch (...) {
    identity = summary.is_object() ? summary : Json::object();
  }
  try {
    const delivery::UserProfile profile =
        delivery::load_profile(window.services().delivery_folders);
    if (!profile.email.empty()) identity["operator_email"] = profile.email;
    const std::string name =
        !profile.display_name.empty() ? profile.display_name : profile.workshop_name;
    if (!name.empty()) identity["operator_name"] = name;
  } catch (...) {
  }
  return identity;
}

void start_workshop_dump_async(OrvoStressApp& window, DumpDone done, DumpProgress progress) {
  UiDispatcher& ui = UiDispatcher::instance();
  const QPointer<QObject> guard(&window);
  auto post_progress = [&ui, guard, progress](const std::string& text) {
    ui.hand_back(guard, [progress, text] {
      if (progress) progress(text);
    });
  };
  const WorkshopDumpServices services = window.services().dump;
  const bool list_storage = window.panels().count("ARMAZENAMENTO") > 0;
  std::thread([&ui, guard, services, list_storage, done = std::move(done), post_progress] {
    pthread_setname_np(pthread_self(), "WorkshopDump");
    auto outcome = std::make_shared<CaptureOutcome>();
    try {
      post_progress("Capturando WMI / OEM / SensorHelper…");
      outcome->report = services.run_capture ? services.run_capture(post_progress)
                                             : probe::run_capture(post_progress);
      if (list_storage) {
        try {
          outcome->storage = services.list_storage ? services.list_storage() : list_storage_now();
        } catch (...) {
          outcome->storage = DumpStorageListing{.error = what_of(std::current_exception())};
        }
      }
    } catch (...) {
      DumpResult failed;
      failed.error = what_of(std::current_exception());
      ui.hand_back(guard, [done, failed] { done(failed); });
      return;
    }
    ui.hand_back(guard, [guard, outcome, done, post_progress] {
      auto* window = static_cast<OrvoStressApp*>(guard.data());
      finish_dump(*window, *outcome, done, post_progress);
    });
  }).detach();
}

}  // namespace orvo::window
