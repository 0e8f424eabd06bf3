// The main window: the header (brand, the workshop's user area, the command buttons), the tab bar
// with the eight tabs and the status chip, the panel host with the test-log button, the event
// log, the settings values, the inventory cache and the start-up jobs (the deferred boot that
// lists the OpenCL GPUs and reads the CPU's clock on a thread, and the removable-media panel
// warm-up). It holds the current run's state, which its run-control files write. UI thread only,
// except where said.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "delivery/bot_api.h"
#include "delivery/settings_files.h"
#include "delivery/update_apply.h"
#include "diskevents/hw_event_watcher.h"
#include "engines/gpu_worker.h"
#include "engines/records/ram_consumers.h"
#include "engines/stress_workers.h"
#include "engines/worker_runtime.h"
#include "inventory/battery.h"
#include "inventory/power_adapter.h"
#include "platform/worker_process.h"
#include "runtime/usb_runtime.h"
#include "sensors/hardware.h"
#include "sensors/sensor_bridge.h"
#include "sensors/throttling.h"
#include "verdict/evidence_accumulator.h"
#include "verdict/gpu_verdict.h"
#include "window/dialogs/config_dialog.h"
#include "window/dialogs/result_popup_records.h"
#include "window/handoff/run_handoff.h"
#include "window/handoff/workshop_dump.h"
#include "window/kit/base_panel.h"
#include "window/kit/dialogs.h"
#include "window/kit/inventory_cache.h"
#include "window/kit/settings_vars.h"
#include "window/run/completo_stage.h"
#include "window/run/event_log.h"
#include "window/run/keep_awake.h"
#include "window/run/run_start.h"
#include "window/run/run_state.h"
#include "window/run/scheduler.h"
#include "window/run/storage_threads.h"
#include "window/run/worker_spawner.h"
#include "window/shell/log_window.h"

namespace orvo::window {

struct TabSpec {
  std::string_view key;
  std::string_view title;
};
// Left to right.
inline constexpr std::array<TabSpec, 8> TABS{{
    {"CPU", "CPU"},
    {"MEMÓRIA", "Memória"},
    {"GPU", "GPU"},
    {"MOTHERBOARD", "Motherboard"},
    {"ARMAZENAMENTO", "Armazenamento"},
    {"BATERIA", "Bateria"},
    {"COMPLETO", "Completo"},
    {"EVENTOS", "Eventos"},
}};

// Tabs that monitor or collect and are never started.
bool is_monitoring_tab(std::string_view key);

// The chip's colour for a state text; nothing for the states that keep the colour they find.
std::optional<std::string_view> chip_colour(std::string_view state);

inline constexpr std::string_view GPU_DETECTING = "Detectando GPU…";
inline constexpr std::string_view GPU_NO_OPENCL = "OpenCL não encontrado";

// The battery and charger readers' rhythm.
inline constexpr int kBatteryHealthFirstMs = 1800;  // the battery tab first gets the health
inline constexpr int kBatteryHealthRetryMs = 1000;  // while no health record exists
inline constexpr int kBatteryLiveEveryMs = 2500;
inline constexpr int kChargerEveryMs = 10000;
inline constexpr int kBatteryMonitorUsbDelayMs = 2000;  // from removable media

class OrvoStressApp;

// What the window reads from and hands to the rest of the program; tests replace every part.
struct AppServices {
  Scheduler* scheduler = nullptr;  // null: Qt timers on the window
  Dialogs* dialogs = nullptr;      // must be set
  runtime::BootProfile profile;
  bool has_battery = false;
  bool admin = false;
  int logical_processors = 0;  // 0: unknown
  // The crash journal; either may be empty. Each gets the text without its time stamp.
  std::function<void(const std::string&)> journal_log;
  std::function<void(const std::string&)> journal_heartbeat;
  // Slow; run on the deferred boot's thread. Failures are swallowed there.
  std::function<void()> cache_tools;
  std::function<std::vector<std::string>()> list_gpus;
  std::shared_ptr<SystemInventoryFacade> inventory;
  PanelRegistry panels;
  std::function<void()> on_close;

  // Starting runs. The worker kinds are those this executable's main() dispatches on.
  engines::WorkerKinds worker_kinds;
  std::function<std::uint64_t(int percent)> ram_target;  // bytes the RAM test should take
  std::function<std::uint64_t()> available_memory;       // bytes free now
  std::function<CpuThermal()> cpu_thermal;               // read on the UI thread
  std::function<void(const std::string& test, const std::string& app)> journal_session;
  std::function<void(const std::string& result)> journal_end;
  // Where a finished run's files go: "reports" in the program folder, else in the per-user folder
  // (run_report.h); an empty place is skipped.
  std::filesystem::path app_dir;
  std::filesystem::path user_dir;
  // The result window, opened after the finish with the settled result over the window; a throw
  // gives a plain information box instead. Empty: none.
  std::function<void(OrvoStressApp&, const FinishedRun&)> result_window;
  std::shared_ptr<KeepAwake> keep_awake;  // used from the spawner thread only
  // The header's user area: the workshop profile's greeting name and its logo file (none when
  // there is none). A throw clears the greeting.
  std::function<std::string()> greeting_name;
  std::function<std::optional<std::filesystem::path>()> workshop_logo;
  // The crash journal's folder (made when missing) and its live file, and the shell's opener.
  std::function<std::filesystem::path()> journal_folder;
  std::function<std::filesystem::path()> journal_live_file;
  std::function<bool(const std::filesystem::path&)> open_path;
  // Web addresses (the Telegram bot's link) in the default browser; false when refused.
  std::function<bool(const std::string& url)> open_url;
  // The delivery settings' folders and the Bot API the settings dialog pairs through.
  delivery::SettingsFolders delivery_folders;
  delivery::BotApiEndpoint bot_api;
  // The run's event watchers, started once its workers are up with the time to watch from; a
  // throw or nothing means the watcher could not start. Empty: no watcher.
  std::function<std::shared_ptr<diskevents::HwEventWatcher<diskevents::GpuWindowsEvent>>(
      diskevents::SystemTime)>
      start_gpu_watcher;
  std::function<std::shared_ptr<diskevents::HwEventWatcher<diskevents::WheaEvent>>(
      diskevents::SystemTime)>
      start_whea_watcher;

  // Battery and charger readers; slow, run off the UI thread. A throw means a failed read.
  std::function<inventory::BatteryHealth()> read_health;
  std::function<inventory::BatteryLive()> read_live;
  std::function<inventory::AdapterStatus()> read_adapter_status;

  // Live telemetry and the sensor bridge; slow, read on the sampler thread once it runs. Empty:
  // nothing read. The sampler thread is started only when start_sampler is set.
  std::function<sensors::Snapshot()> read_snapshot;
  std::function<sensors::SensorSnapshot()> sensor_snapshot;
  bool start_sampler = false;

  // The storage threads' operations; empty: the real ones.
  std::optional<StorageHooks> storage_hooks;
  // The self-update: where it happens and what it trusts (empty: no update here), and how the
  // apply script is started and this process ended.
  std::function<delivery::UpdateContext()> update_context;
  delivery::HandOver update_hand_over = delivery::HandOver::real();
  // The workshop dump's capture, drive listing, clock and delivery bounds.
  WorkshopDumpServices dump;

  // The program's: the journal, the boot profile, the rights, the battery, the OpenCL listing,
  // the companion-tool cache and the inventory readers.
  static AppServices system(Dialogs& dialogs);
};

enum class SingleTest { cpu, memory, gpu, storage };

struct TabRecord {
  QFrame* tab = nullptr;
  QFrame* inner = nullptr;
  IconBadge* badge = nullptr;
  QLabel* label = nullptr;
  QFrame* underline = nullptr;
  std::string accent;
  bool enabled = true;
  // The colours last painted.
  std::string background, title_colour, underline_colour;
};

class ConfigDialog;

class OrvoStressApp : public QMainWindow, public ConfigHost {
 public:
  explicit OrvoStressApp(AppServices services);
  ~OrvoStressApp() override;

  // Event log. Never throws.
  void append_event(const std::string& text, bool to_blackbox = true);
  // The current run's lines; before the first run, those since start-up.
  std::vector<std::string> events() const { return run_->events.all(); }
  void clear_events() { run_->events.clear(); }
  void open_log_window();
  LogWindow* log_window() const { return log_window_; }
  void clear_log_view();

  // Tabs and panels.
  void select(const std::string& key);
  void show_panel(const std::string& key);
  BaseTestPanel* ensure_panel(const std::string& key);
  void sync_start_button();
  void refresh_selection();
  void lock_tabs(bool locked);
  const TabRecord& tab(const std::string& key) const { return tabs_.at(key); }
  const std::string& viewing_key() const { return viewing_key_; }
  BaseTestPanel* active_panel() const { return active_panel_; }
  const std::map<std::string, BaseTestPanel*>& panels() const override { return panels_; }
  bool sensors_wanted() const { return sensors_wanted_; }

  // Profiles (a failing panel refresh is ignored, except for the GPU switch's).
  void apply_cpu_profile(const std::string& key) override;
  void set_cpu_profile(const std::string& key);
  void apply_ram_profile(const std::string& key);
  void set_ram_profile(const std::string& key) override;
  void apply_gpu_profile(const std::string& key) override;
  void set_gpu_profile(const std::string& key);
  void ensure_gpu_duration_for_hard_stress();
  std::optional<int> duration_before_gpu_bump() const { return duration_before_gpu_bump_; }

  // Runs.
  // A new run's record under name, made the current one: what a start does before anything else.
  // The stop signal is empty when none could be made (why in stop_error).
  void reset_run(const std::string& name, bool gpu, std::string* stop_error = nullptr);
  void start_selected();
  void start_test(SingleTest test);
  // Asks the operator when the CPU temperature is unusable; `go` gets whether the run may start.
  void confirm_cpu_thermal_ready(const std::function<void(bool)>& go);
  void on_workers_spawned(const std::optional<std::string>& error, bool gpu, bool storage,
                          const std::optional<std::string>& volume);
  void keep_system_awake(bool on);
  void kill_stress_processes(bool hard = false);
  void force_cleanup();
  // The storage test's benchmark on volume, with the profile, size and drives read now, posting
  // into the running run's queue.
  void start_storage_benchmark(const std::string& volume);
  // The storage threads of every run (the stop chain waits for them).
  StorageThreads& storage_threads();

  // The staged full test CPU → RAM → GPU → DISCO (main_window_completo.cpp): each stage with its
  // own stop signal and workers, judged when it ends and drained before the next begins.
  void start_completo_staged();
  void completo_begin_stage(int index);
  void completo_on_stage_spawned(const std::optional<std::string>& error, const std::string& stage);
  void completo_track_tick(const sensors::Snapshot& snapshot, double elapsed_s);
  void completo_request_advance();
  void completo_finalize_current_stage();
  void completo_drain_then_next();
  void completo_on_abort(const std::string& reason);
  void completo_refresh_ui(std::optional<double> stage_percent = std::nullopt);

  // Run control: the 200 ms drain of the status queue, the watcher drains, the dashboard tick
  // and its tracking, the sensor priming, the GPU worker's restart and the stop request.
  void poll_worker_messages();
  // One read of what the workers sent, without the 200 ms repeat the poll schedules.
  void drain_status_queue();
  void drain_gpu_events();
  void drain_whea_events();
  void update_dashboard();
  void track(const sensors::Snapshot& snapshot);
  void prime_sensors();
  bool respawn_gpu_worker(const std::string& reason);
  // Requests the end of the running run with reason; a request during a stop is the forced stop
  // that kills every worker and finishes at once. Nothing without a run.
  void stop_test(const std::string& reason = "Interrompido pelo operador");
  // One step of the stop's wait; schedules the next or the finish.
  void wait_for_workers();
  // Settles, reports and ends the run; once per run, later calls do nothing.
  void finish_test();
  // The second look at the saved report and the result window.
  void show_result_popup(const FinishedRun& run);
  // The result window as the finish opened it, kept while it is open (its picture goes with END).
  void keep_result_popup(QWidget* popup) { result_popup_ = popup; }
  QWidget* result_popup() const { return result_popup_; }
  // The run START and END messages (main_window_delivery.cpp): START when a run starts, END once
  // its result is shown, each on its own thread and ending in at most one event line.
  void maybe_deliver_start();
  void maybe_deliver_result(const std::string& result, double elapsed_s,
                            const std::optional<std::filesystem::path>& report_path);
  const DeliveryHandoff& delivery_handoff() const { return run_->handoff; }
  // The memory-hungry applications: a list taken for the run's report unless one is held, and a
  // list posted to the results chat (the given one, else the held one). The latter returns its
  // first status at once; on_done gets the final one on the UI thread.
  void capture_ram_consumers_for_report();
  std::string send_ram_consumers_telegram(
      const std::optional<engines::RamConsumerSnapshot>& snapshot = std::nullopt,
      const std::string& note = "", std::function<void(const std::string&)> on_done = {});
  // The result window's "Ver SMART": 80 ms later, the storage tab with its first drive's SMART
  // details (starting the drive load when none is loaded); without a storage panel, a note.
  void open_storage_smart();

  // The run's files. The folder is chosen anew for each file; nothing when no place takes files.
  std::optional<std::filesystem::path> report_dir(std::string* why = nullptr) const;
  // Writes the run report with the settled result, hands its rendering to the report thread and
  // returns the report's path (none when it could not be written) and the settled result.
  std::pair<std::optional<std::filesystem::path>, std::string> save_report(
      double elapsed_s, const std::string& result);
  // Writes the two text files of the scan cycle kept at index; throws when a file cannot be
  // written, and the cycle is then not kept.
  void save_mats_files(std::size_t index);
  const std::optional<std::filesystem::path>& report_path() const { return run_->report_path; }
  const std::optional<verdict::GpuVerdict>& gpu_verdict() const { return run_->gpu_verdict; }
  const common::Json& mats_files() const { return run_->mats_files; }
  // Renderings handed to the report thread and not yet back.
  int renders_pending() const { return renders_pending_; }
  const sensors::ThrottleState& throttle_state() const { return throttle_state_; }
  const std::vector<common::Json>& throttling_events() const { return run_->throttling_events; }
  // The last LiveExtra handed to the shown panel.
  const LiveExtra& live_extra() const { return live_extra_; }

  // The workshop dump (the DUMPS button) and the hand-off of its result to the delivery.
  void capture_workshop_dump();
  void maybe_deliver_dump(const DumpResult& result);
  bool dump_busy() const { return dump_busy_; }
  QPushButton* dump_button() const { return dump_button_; }
  // The drives and volumes a dump listed, applied to the storage tab and remembered.
  void apply_dump_storage(const std::vector<common::Json>& devices,
                          const std::vector<common::Json>& volumes);
  const AppServices& services() const { return services_; }

  // The battery and charger readings, whole records replaced on the UI thread.
  // The run's evidence; made new when a run starts, kept after it ends.
  const verdict::EvidenceAccumulator* evidence() const { return run_->evidence.get(); }

  const std::optional<inventory::BatteryHealth>& battery_health() const { return battery_health_; }
  const std::optional<inventory::BatteryLive>& battery_live() const { return battery_live_; }
  const std::optional<inventory::AdapterStatus>& adapter_status() const { return adapter_status_; }

  // Header commands.
  void open_config();
  ConfigDialog* config_dialog() const;
  // The results channel the settings dialog edits; it outlives the dialog with its pairing.
  ResultsChannel& results_channel() override;
  // The greeting "Olá, {name}" and the 36 px workshop logo, from the workshop profile.
  void refresh_user_area();
  // The workshop profile dialog (the user area's click), which refreshes the user area on change.
  void open_user_panel() override;
  // Opens the crash journal's live file and its folder in the shell.
  void open_blackbox();
  QLabel* hello_label() const { return hello_label_; }
  QLabel* workshop_logo_label() const { return workshop_logo_label_; }

  // Updates (main_window_update.cpp): the check, automatic at start or asked for; the prompt,
  // which parks the offer while a run is active; the offer parked until the run's end.
  void check_for_updates(bool manual = false) override;
  void prompt_and_apply_update(const delivery::UpdateInfo& info);
  void offer_parked_update();
  const std::optional<delivery::UpdateInfo>& pending_update_info() const {
    return pending_update_info_;
  }
  QWidget* update_progress_window() const { return update_progress_; }

  // Start-up.
  void deferred_boot();
  void apply_deferred_boot(const std::vector<std::string>& gpus, std::optional<double> max_mhz,
                           bool skip_opencl = false);
  void ensure_opencl_gpus();
  void warm_remaining_panels();
  // The brand logo, square, height pixels high; nothing without a readable logo asset.
  static std::optional<QPixmap> load_brand_logo(int height = 28);

  // The current run's record, and the record itself for whoever must keep it past the run.
  RunState& run() { return *run_; }
  const std::shared_ptr<RunState>& current_run() const { return run_; }
  SettingsVars& settings() override { return settings_; }
  QWidget* host_window() override { return this; }
  Observable<std::string>& status_var() { return status_var_; }
  Observable<std::string>& timer_var() { return timer_var_; }
  Observable<double>& progress_var() { return progress_var_; }
  std::string status_colour() const { return status_colour_; }
  QLabel* status_label() const { return status_label_; }
  QLabel* timer_hint() const { return timer_hint_; }
  QPushButton* start_button() const { return start_button_; }
  QPushButton* stop_button() const { return stop_button_; }
  QPushButton* log_button() const { return log_button_; }
  const std::vector<std::string>& gpus() const override { return gpus_; }
  const sensors::ThrottleAnalyzer& throttle_analyzer() const { return *throttle_analyzer_; }
  bool has_battery() const { return services_.has_battery; }
  SystemInventoryFacade& inventory() { return *services_.inventory; }
  Dialogs& dialogs() { return *services_.dialogs; }

  // The memory-hungry applications last listed and what the last closing from the memory tab
  // achieved; each replaced whole on the UI thread and kept for the window's life.
  std::optional<engines::RamConsumerSnapshot> ram_consumers_snapshot;
  std::optional<engines::RamCloseRecord> ram_consumers_closed;
  // The drives as records, last listed by a workshop dump; UI thread.
  std::vector<common::Json> storage_devices;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void build_shell();
  QWidget* build_header(QWidget* parent);
  QWidget* build_tab_bar(QWidget* parent);
  void make_tab(QWidget* parent, QLayout* layout, const TabSpec& spec);
  QWidget* build_status_chip(QWidget* parent);
  QPushButton* btn(QWidget* parent, const std::string& text, std::string_view background,
                   std::optional<int> width = std::nullopt, bool enabled = true,
                   std::string_view text_colour = "#FFFFFF", bool border = false);
  void paint_tab(TabRecord& record, bool active, bool running_part);

  AppServices services_;
  std::unique_ptr<Scheduler> own_scheduler_;
  Scheduler* scheduler_ = nullptr;

  std::shared_ptr<RunState> run_ = std::make_shared<RunState>();
  SettingsVars settings_;
  Observable<std::string> status_var_{"PRONTO"};
  Observable<std::string> timer_var_{"00:00"};
  Observable<double> progress_var_{0.0};
  std::string status_colour_;
  std::unique_ptr<sensors::ThrottleAnalyzer> throttle_analyzer_;
  std::vector<std::string> gpus_;
  bool sensors_wanted_ = false;
  std::optional<int> duration_before_gpu_bump_;

  void fetch_health();
  void apply_battery_health();
  void battery_monitor_tick();
  void power_monitor_tick();
  void begin_run(SingleTest test, std::uint64_t ram_target,
                 const std::optional<std::string>& volume);
  void prepare_panels_for_run();
  void mark_running(bool workers_ready, const std::string& status);
  std::vector<PlannedWorker> plan_cpu_workers();
  std::vector<PlannedWorker> plan_ram_workers(std::uint64_t ram_target);
  std::vector<PlannedWorker> plan_gpu_worker();
  BenchmarkPlan storage_benchmark_plan(const std::string& volume) const;
  void start_completo_storage_monitor();
  verdict::RunContext run_context() const;
  void apply_reaction(const verdict::Reaction& reaction);
  void hand_to_panels(const engines::StatusMessage& msg);
  BaseTestPanel* built_panel(const std::string& key) const;
  void note_charger(const sensors::Snapshot& snapshot);
  void snapshot_sampler_loop();
  sensors::ThrottleState throttle_state_;
  LiveExtra live_extra_;
  int prime_attempts_ = 0;
  // Written by the sampler thread only, read by the tick, both under the lock.
  std::mutex snapshot_lock_;
  std::optional<sensors::Snapshot> latest_snapshot_;
  std::optional<sensors::SensorSnapshot> latest_sensors_;
  // Single values the UI thread writes and the sampler reads.
  std::atomic<bool> sampler_stop_{false};
  std::atomic<bool> running_flag_{false};
  std::atomic<bool> sensors_primed_{false};
  std::atomic<bool> sensors_wanted_flag_{false};
  std::thread sampler_;
  std::unique_ptr<WorkerSpawner> spawner_;
  common::Json assemble_report(double elapsed_s, const std::string& result,
                               const std::string& generated_at);
  // Renders on the report thread; what comes back goes to the run that wrote the report.
  void render_reports(std::shared_ptr<common::Json> report, const std::filesystem::path& json_path,
                      bool html_only);
  // The event line into run's record, shown live and journalled; a null run (its record gone)
  // keeps the line out of every record.
  void append_event_to(RunState* run, const std::string& text, bool to_blackbox = true);
  // The result window and END of the run given, whichever run is current by then.
  void show_result_popup(const std::shared_ptr<RunState>& run, const FinishedRun& finished);
  void maybe_deliver_result(const std::shared_ptr<RunState>& run, const std::string& result,
                            double elapsed_s,
                            const std::optional<std::filesystem::path>& report_path);
  // The samples END reads: those the run's report holds from the finish on, the run's own before.
  static const std::vector<common::Json>& finished_samples(const RunState& run);
  int renders_pending_ = 0;
  // Renders the HTML report, its PDF and the laudo, one run after another; a browser may take
  // its time here without holding the window.
  std::unique_ptr<WorkerSpawner> renderer_;
  std::unique_ptr<StorageThreads> storage_threads_;
  bool keep_awake_note_logged_ = false;
  bool health_retry_armed_ = false;
  std::optional<inventory::BatteryHealth> battery_health_;
  std::optional<inventory::BatteryLive> battery_live_;
  std::optional<inventory::AdapterStatus> adapter_status_;

  void on_update_checked(const delivery::UpdateResult<delivery::UpdateInfo>& outcome, bool manual);
  void open_update_progress(const delivery::UpdateInfo& info);
  void show_update_progress(std::uint64_t done, std::optional<std::uint64_t> total);
  void hand_over_update(const delivery::UpdateContext& ctx, const delivery::UpdateInfo& info,
                        const std::filesystem::path& staging);
  void update_failed(const std::string& text);
  std::optional<delivery::UpdateInfo> pending_update_info_;

  IdentitySources identity_sources();
  // For their own run's record (null when it is gone).
  void on_start_delivered(const std::shared_ptr<RunState>& run, const std::string& run_id,
                          const delivery::StartMessageStatus& status);
  void on_result_delivered(const std::shared_ptr<RunState>& run,
                           const delivery::EndMessageStatus& status,
                           const std::optional<std::filesystem::path>& screenshot,
                           bool picture_wanted);
  // Battery and drive readings a delivery thread made, kept where the window had none.
  void keep_delivery_reads(const std::optional<inventory::BatteryLive>& live,
                           const std::optional<inventory::BatteryHealth>& health,
                           const std::vector<common::Json>& drives);
  QPointer<QWidget> result_popup_;
  QPointer<QWidget> update_progress_;

  QPointer<LogWindow> log_window_;

  std::map<std::string, TabRecord> tabs_;
  std::string viewing_key_ = "CPU";
  std::map<std::string, BaseTestPanel*> panels_;
  BaseTestPanel* active_panel_ = nullptr;
  QWidget* panel_host_ = nullptr;

  QPushButton* start_button_ = nullptr;
  QPushButton* stop_button_ = nullptr;
  QPushButton* dump_button_ = nullptr;
  bool dump_busy_ = false;
  QPushButton* log_button_ = nullptr;
  QLabel* status_label_ = nullptr;
  QLabel* timer_hint_ = nullptr;
  QLabel* workshop_logo_label_ = nullptr;
  QLabel* hello_label_ = nullptr;
  QPointer<QDialog> config_dialog_;            // a ConfigDialog
  ResultsChannel* results_channel_ = nullptr;  // a child of the window
};

// The finish's hook of the workbench (main_window_result.cpp): the result window over app for
// the settled run, with the shell's opener, the window's message boxes and its "Ver SMART" step.
void open_result_popup(OrvoStressApp& app, const FinishedRun& run);

}  // namespace orvo::window
