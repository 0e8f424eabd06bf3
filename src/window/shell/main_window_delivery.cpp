// The window's side of the run START and END messages and of the memory-hungry list: what is
// gathered on the UI thread, the one thread each delivery runs on, and the one event line it ends
// in. A delivery works on copies and never touches the run, its report or the result window.
#include <pthread.h>

#include <QPointer>
#include <exception>
#include <thread>
#include <utility>

#include "common/text.h"
#include "delivery/delivery_settings.h"
#include "delivery/workshop_profile.h"
#include "engines/ram_prepare.h"
#include "inventory/report_identity.h"
#include "platform/processes.h"
#include "window/handoff/result_screenshot.h"
#include "window/run/dispatcher.h"
#include "window/shell/main_window.h"

namespace orvo::window {

namespace fs = std::filesystem;
using common::Json;

namespace {

// Runs work on a detached thread named name (at most 15 bytes).
void start_named(const char* name, std::function<void()> work) {
  // name is kept as a bare pointer, so it must outlive the detached thread; the callers pass
  // string literals. An exception that left work would end the process, so each job below catches
  // what its delivery throws and carries it back as text.
  std::thread([name, work = std::move(work)] {
    pthread_setname_np(pthread_self(), name);
    work();
  }).detach();
}

// Rethrowing is how the object behind an exception_ptr is reached. e must not be null: the callers
// pass std::current_exception() from inside a catch block.
std::string what_of(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    // Something thrown that is not a std::exception carries no text to show.
    return "erro desconhecido";
  }
}

// Settings that cannot be loaded count as a results channel that is not ready.
std::optional<delivery::DeliverySettings> ready_settings(const delivery::SettingsFolders& where) {
  // Asked for anew by each delivery, so START and END each go by the settings at their own moment,
  // and a channel switched off during a run silences its END.
  try {
    delivery::DeliverySettings s = delivery::load_config(where);
    if (delivery::results_channel_ready(s)) return s;
  } catch (...) {
  }
  return std::nullopt;
}

// The first battery and drive readings take seconds; a delivery thread makes the ones the window
// lacks, before its message, so START and END keep their order without holding the window.
struct SlowReads {
  // An empty optional means not read yet. An empty drive list means the same, so a machine that
  // reports no drives is asked again at each delivery.
  std::optional<inventory::BatteryLive> live;
  std::optional<inventory::BatteryHealth> health;
  std::vector<Json> drives;
  // A reader may be unset; its reading is then left out.
  std::function<inventory::BatteryLive()> read_live;
  std::function<inventory::BatteryHealth()> read_health;
  std::function<std::vector<Json>()> list_drives;

  // Fills only the gaps, on the calling thread. With live held, health empty and no drives, it
  // calls read_health and list_drives and leaves live alone. Each reader has its own try, so one
  // that fails costs neither the others nor the message.
  void complete() {
    if (!live && read_live) {
      try {
        live = read_live();
      } catch (...) {
        // A failed reading stays absent; keep_delivery_reads passes over it, and the next delivery
        // tries again.
        live.reset();
      }
    }
    if (!health && read_health) {
      try {
        health = read_health();
      } catch (...) {
        health.reset();
      }
    }
    if (drives.empty() && list_drives) {
      try {
        drives = list_drives();
      } catch (...) {
        drives.clear();
      }
    }
  }
};

// What the window holds now, and the readers of what it lacks.
SlowReads slow_reads(const std::optional<inventory::BatteryLive>& live,
                     const std::optional<inventory::BatteryHealth>& health,
                     const std::vector<Json>& drives, const AppServices& services) {
  SlowReads reads;
  reads.live = live;
  reads.health = health;
  reads.drives = drives;
  reads.read_live = services.read_live;
  reads.read_health = services.read_health;
  // Without hooks of its own the service set falls back to the system's drive listing.
  reads.list_drives = services.storage_hooks ? services.storage_hooks->list_devices
                                             : StorageHooks::system().list_devices;
  return reads;
}

}  // namespace

// Gathers window members and profile data into one copy that a delivery thread can own. Each
// source that may throw has its own try: a profile that cannot be loaded leaves the operator
// fields at their defaults while the CPU, memory and GPU fields are still filled.
IdentitySources OrvoStressApp::identity_sources() {
  IdentitySources s;
  try {
    s.identity =
        inventory::to_json(inventory::build_report_identity(inventory().read_motherboard()));
  } catch (...) {
    // An empty object, not a JSON null, stands for an identity that could not be built.
    s.identity = Json::object();
  }
  try {
    const delivery::UserProfile profile = delivery::load_profile(services_.delivery_folders);
    // A display name of blanks only counts as missing and the workshop name takes its place;
    // otherwise the name goes on untrimmed.
    s.operator_email = profile.email;
    s.operator_name =
        !common::trim(profile.display_name).empty() ? profile.display_name : profile.workshop_name;
  } catch (...) {
  }
  try {
    s.cpu_name = inventory().read_cpu().name;
  } catch (...) {
  }
  if (const auto memory = platform::read_memory_status())
    s.total_memory_bytes = memory->total_bytes;
  s.gpus = gpus_;
  s.gpu_setting = settings_.gpu_var.get();
  // May still be empty here; START and END overwrite it with the completed drive list on their own
  // thread.
  s.storage = storage_devices;
  return s;
}

// Takes over what a delivery thread read, so later deliveries need not read it again. The first
// value wins: when two deliveries both read the battery, the one handed back second changes
// nothing.
void OrvoStressApp::keep_delivery_reads(const std::optional<inventory::BatteryLive>& live,
                                        const std::optional<inventory::BatteryHealth>& health,
                                        const std::vector<Json>& drives) {
  if (!battery_live_ && live) battery_live_ = live;
  if (!battery_health_ && health) battery_health_ = health;
  if (storage_devices.empty() && !drives.empty()) storage_devices = drives;
}

void OrvoStressApp::maybe_deliver_start() {
  const std::optional<delivery::DeliverySettings> settings =
      ready_settings(services_.delivery_folders);
  // Cleared before the settings are looked at, so a run without a ready channel carries no id or
  // parked END, and its own END is then treated as one without a START.
  run_->handoff = {};
  run_->run_id.reset();
  if (!settings) {
    append_event(std::string(kStartOffLine));
    return;
  }
  const std::string run_id = delivery::new_run_id();
  run_->handoff.run_id = run_id;
  // Must be set before the thread starts: from here until on_start_delivered, an END for this run
  // is parked instead of sent, which keeps the two messages in order.
  run_->handoff.start_pending = true;
  // A second copy of the id, which stays when on_result_delivered clears the one in handoff.
  run_->run_id = run_id;

  // Both are copied from window members here, before the thread starts, so the thread works on its
  // own data.
  SlowReads reads = slow_reads(battery_live_, battery_health_, storage_devices, services_);
  IdentitySources sources = identity_sources();
  const std::string test =
      !run_->test_name.empty() ? run_->test_name : settings_.selected_test.get();
  std::optional<double> minutes;
  try {
    // A duration that cannot be read leaves the minutes out; START still goes.
    minutes = static_cast<double>(settings_.bounded(&SettingsVars::duration_var));
  } catch (...) {
    minutes.reset();
  }
  append_event("Telegram: INÍCIO id=" + run_id + "…");

  delivery::RunDeliveryOptions options{.api = services_.bot_api, .context = {}};
  options.context.folders = services_.delivery_folders;
  const QPointer<QObject> guard(this);
  // Weak: a delivery thread never holds a run's record, so none is ever freed there.
  std::weak_ptr<RunState> record = run_;
  start_named("TelegramStart", [guard, record, run_id, test, minutes, settings = *settings, options,
                                reads = std::move(reads), sources = std::move(sources)]() mutable {
    delivery::StartMessageStatus status;
    Json snap = Json::object();
    // Whatever fails in here ends as a status with an error text, and the hand-back below still
    // runs. Without it start_pending would stay true and a parked END would never leave.
    try {
      reads.complete();
      sources.storage = reads.drives;
      const DeliveryIdentity who = delivery_identity(sources);
      // Set before the send, so the battery reading survives a START that fails and END can still
      // compare with it.
      snap = battery_snap(reads.live, reads.health);
      Json extras = who.extras;
      extras["battery"] = snap;
      status = delivery::deliver_test_start(run_id, test, minutes, who.identity, extras, settings,
                                            options);
    } catch (...) {
      status = {};
      status.error = what_of(std::current_exception());
    }
    // The lambda uses guard without testing it, so it relies on hand_back to run it only while the
    // window exists.
    UiDispatcher::instance().hand_back(guard, [guard, record, run_id, status, snap, reads] {
      auto* app = static_cast<OrvoStressApp*>(guard.data());
      app->keep_delivery_reads(reads.live, reads.health, reads.drives);
      const std::shared_ptr<RunState> run = record.lock();
      // Stored before on_start_delivered, which may send the parked END at once, and that END
      // reads this snapshot.
      if (run && run->handoff.run_id == run_id) run->handoff.battery_snap_start = snap;
      app->on_start_delivered(run, run_id, status);
    });
  });
}

void OrvoStressApp::on_start_delivered(const std::shared_ptr<RunState>& run,
                                       const std::string& run_id,
                                       const delivery::StartMessageStatus& status) {
  // Ties its own run only; a START whose run's record is gone still gets its line.
  const bool tied = run != nullptr && run->handoff.run_id == run_id;
  if (tied) {
    // Cleared after a failed START too, so END no longer waits; it then simply has no start
    // message id.
    run->handoff.start_pending = false;
    if (status.ok) run->handoff.start_message_id = status.message_id;
  }
  if (auto line = start_outcome_line(status, run_id)) append_event_to(run.get(), *line);
  if (!tied || !run->handoff.pending_finish) return;
  // The slot is emptied before the call, so a parked finish is sent once.
  const ParkedFinish parked = *std::exchange(run->handoff.pending_finish, std::nullopt);
  // The parked END goes for its own run, whichever run is current now.
  maybe_deliver_result(run, parked.result, parked.elapsed_s, parked.report_path);
}

void OrvoStressApp::maybe_deliver_result(const std::string& result, double elapsed_s,
                                         const std::optional<fs::path>& report_path) {
  maybe_deliver_result(run_, result, elapsed_s, report_path);
}

// Sends END for the given record, which need not be the current run. The order of the checks
// matters: a pending START parks the finish before the settings are read, so they are judged only
// when END can really go.
void OrvoStressApp::maybe_deliver_result(const std::shared_ptr<RunState>& record,
                                         const std::string& result, double elapsed_s,
                                         const std::optional<fs::path>& report_path) {
  RunState& rec = *record;
  if (rec.handoff.start_pending) {
    // There is one slot: a second finish while START is pending replaces the first.
    rec.handoff.pending_finish = ParkedFinish{result, elapsed_s, report_path};
    append_event_to(&rec, std::string(kWaitingStartLine));
    return;
  }
  const std::optional<delivery::DeliverySettings> settings =
      ready_settings(services_.delivery_folders);
  // The id is given before START is sent, so this is also true for a run whose START failed.
  const bool had_start = rec.handoff.run_id.has_value();
  if (!settings) {
    append_event_to(&rec, std::string(kEndOffLine));
    return;
  }
  // A run with an id gets its END whatever the result; only one without is subject to the result
  // filter, and it is dropped there with no event line.
  if (!had_start && !delivery::should_send_result(result, *settings)) return;

  IdentitySources sources = identity_sources();
  SlowReads reads = slow_reads(battery_live_, battery_health_, storage_devices, services_);
  ResultFigures figures;
  std::vector<std::string> errors;
  // Filled in order, so a throw keeps what came before it: if the samples fail, evidence and
  // errors still go and the memory list is left out.
  try {
    if (rec.evidence) {
      figures.evidence = verdict::to_json(rec.evidence->evidence());
      errors = rec.evidence->evidence().errors;
    }
    figures.samples = finished_samples(rec);
    figures.ram_consumers = ram_consumers_snapshot;
  } catch (...) {
  }
  const Json battery_start = rec.handoff.battery_snap_start.value_or(Json::object());

  // A picture that cannot be taken leaves END to go without it; its outcome line says so.
  const bool picture_wanted =
      settings->results.attach_screenshot && result_popup_ && result_popup_->isVisible();
  std::optional<fs::path> screenshot;
  // Taken here because the popup is a widget of the UI thread; the thread receives only the path.
  // The file has to last until on_result_delivered removes it.
  if (picture_wanted) screenshot = capture_window_png(result_popup_);
  append_event_to(&rec, end_sending_line(rec.handoff.run_id));

  delivery::ResultDelivery run;
  run.verdict_code = result;
  run.test_name = !rec.test_name.empty() ? rec.test_name : settings_.selected_test.get();
  run.elapsed_s = elapsed_s;
  run.errors = std::move(errors);
  run.screenshot = screenshot;
  // Without a START the field keeps its default.
  if (had_start) run.force_screenshot = settings->results.attach_screenshot;
  run.run_id = rec.handoff.run_id.value_or("");
  run.start_message_id = rec.handoff.start_message_id;
  (void)report_path;  // END names no file; the report stays on this PC

  delivery::RunDeliveryOptions options{.api = services_.bot_api, .context = {}};
  options.context.folders = services_.delivery_folders;
  const QPointer<QObject> guard(this);
  // Weak: a delivery thread never holds a run's record, so none is ever freed there.
  std::weak_ptr<RunState> weak = record;
  start_named("ResultDelivery",
              [guard, weak, run = std::move(run), settings = *settings, options,
               reads = std::move(reads), sources = std::move(sources), figures = std::move(figures),
               battery_start, screenshot, picture_wanted]() mutable {
                delivery::EndMessageStatus status;
                // As with START, a failure becomes a status, so the hand-back still unties the run
                // and removes the picture.
                try {
                  reads.complete();
                  sources.storage = reads.drives;
                  const DeliveryIdentity who = delivery_identity(sources);
                  const Json battery_end = battery_snap(reads.live, reads.health);
                  run.identity = who.identity;
                  run.extras = result_extras(figures, who, battery_start, battery_end);
                  status = delivery::deliver_test_result(run, settings, options);
                } catch (...) {
                  status = {};
                  status.error = what_of(std::current_exception());
                }
                UiDispatcher::instance().hand_back(
                    guard, [guard, weak, status, reads, screenshot, picture_wanted] {
                      auto* app = static_cast<OrvoStressApp*>(guard.data());
                      app->keep_delivery_reads(reads.live, reads.health, reads.drives);
                      app->on_result_delivered(weak.lock(), status, screenshot, picture_wanted);
                    });
              });
}

void OrvoStressApp::on_result_delivered(const std::shared_ptr<RunState>& run,
                                        const delivery::EndMessageStatus& status,
                                        const std::optional<fs::path>& screenshot,
                                        bool picture_wanted) {
  // Unties its own run only: a run started meanwhile keeps its START's fields.
  if (run) {
    // Done whether or not END was delivered: a failed END is not kept for another try.
    run->handoff.run_id.reset();
    run->handoff.start_message_id.reset();
    run->handoff.battery_snap_start.reset();
    run->handoff.pending_finish.reset();
  }
  if (auto line = end_outcome_line(status, picture_wanted)) append_event_to(run.get(), *line);
  // The delivery is over by now, so nothing here still reads the file; it goes even when the run's
  // record is gone.
  if (screenshot) discard_screenshot(*screenshot);
}

void OrvoStressApp::capture_ram_consumers_for_report() {
  // A list that already has entries is kept; a missing or empty one is taken again.
  if (ram_consumers_snapshot && !ram_consumers_snapshot->top.empty()) return;
  const QPointer<QObject> guard(this);
  start_named("RamConsumersSnap", [guard] {
    std::optional<engines::RamConsumerSnapshot> snapshot;
    std::string error;
    try {
      snapshot = engines::snapshot_ram_consumers(10);
    } catch (...) {
      error = what_of(std::current_exception());
    }
    UiDispatcher::instance().hand_back(guard, [guard, snapshot, error] {
      auto* app = static_cast<OrvoStressApp*>(guard.data());
      // No snapshot means the call threw; whatever the window held before stays.
      if (!snapshot) {
        app->append_event("RAM: snapshot apps falhou — " + error);
        return;
      }
      app->ram_consumers_snapshot = snapshot;
      app->append_event(ram_capture_line(*snapshot));
    });
  });
}

// Returns a status at once, while the outcome comes later through on_done. With no snapshot at all
// it returns before a thread starts, and on_done is not called.
std::string OrvoStressApp::send_ram_consumers_telegram(
    const std::optional<engines::RamConsumerSnapshot>& given, const std::string& note,
    std::function<void(const std::string&)> on_done) {
  // The caller's snapshot goes before the one the window holds.
  const std::optional<engines::RamConsumerSnapshot> snapshot =
      given ? given : ram_consumers_snapshot;
  if (!snapshot) return std::string(kNoSnapshotStatus);
  // The identity is read here, on the UI thread, so the thread touches no window member.
  std::optional<IdentitySources> sources;
  try {
    sources = identity_sources();
  } catch (...) {
    sources.reset();
  }
  const delivery::SettingsFolders where = services_.delivery_folders;
  const delivery::BotApiEndpoint api = services_.bot_api;
  const QPointer<QObject> guard(this);
  start_named("RamConsumersTG", [guard, snapshot = *snapshot, note, on_done = std::move(on_done),
                                 sources, where, api] {
    std::string status;
    try {
      // Unlike START and END, the settings are loaded on the thread, so an unpaired channel is
      // reported through on_done and not by the return value.
      const std::optional<delivery::DeliverySettings> settings = ready_settings(where);
      if (!settings) {
        status = std::string(kNotPairedStatus);
      } else {
        const DeliveryIdentity who = delivery_identity(sources.value_or(IdentitySources{}));
        // The operator's name, else the e-mail, else an empty text.
        const std::string op =
            common::get_string(who.extras, "operator_name")
                .value_or(common::get_string(who.extras, "operator_email").value_or(""));
        const std::string text =
            consumers_text_with_note(engines::format_consumers_standalone_message(
                                         engines::to_json(snapshot), who.identity, op, 10),
                                     note);
        status = consumers_sent_status(
            delivery::send_telegram_message(api, text, delivery::results_bot_token(*settings),
                                            delivery::results_chat_id(*settings)));
      }
    } catch (...) {
      status = "Telegram: " + what_of(std::current_exception());
    }
    UiDispatcher::instance().hand_back(guard, [guard, status, on_done] {
      static_cast<OrvoStressApp*>(guard.data())->append_event("Preparar RAM: " + status);
      if (!on_done) return;
      // The event line is already written, so a callback that throws loses nothing and its
      // exception stops here.
      try {
        on_done(status);
      } catch (...) {
      }
    });
  });
  return std::string(kSendingStatus);
}

}  // namespace orvo::window
