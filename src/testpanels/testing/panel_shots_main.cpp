// Opens the workbench's main window with this library's panels on the display it is given, shows
// each panel through its tab and feeds it the machine's own telemetry on the dashboard's tick
// (the CPU panel while a thread runs the CPU stress engine), then saves a picture of the window
// per panel in the folder named by its first argument. This machine has no board sensors, so the
// motherboard panel is also shown fed from a recorded hwmon tree (the second argument). The memory
// panel is shown with this machine's modules, then with recorded module records (the third
// argument, a folder of recorded CIM answers), and its free-memory pop-up once it has listed this
// machine's processes. The GPU panel follows a real GPU worker child (this program again, on the
// OpenCL device the environment names) until its first VRAM scan cycle, its messages handed to
// the panel's appliers; the Hard Stress drop-down is photographed from the screen. The battery
// panel (this machine has none) is fed by the real readers over a recorded power-supply tree and
// opens its pop-up on a recorded battery report, and the events panel collects this machine's
// journal and then a recorded collection (the fourth argument, this library's test data). The
// storage panel is shown with this machine's drives and a real benchmark of a temporary folder,
// then with recorded drives and BitLocker states (beside the recorded CIM folder), and the Completo
// panel with a run's stages handed to it midway. For a person
// to look at; it checks nothing.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "common/json.h"
#include "diskevents/bitlocker_status.h"
#include "diskevents/records/collected_events.h"
#include "diskevents/storage.h"
#include "diskevents/volume_benchmark.h"
#include "engines/cpu_engine.h"
#include "engines/gpu_worker.h"
#include "engines/worker_kinds.h"
#include "engines/worker_runtime.h"
#include "inventory/battery.h"
#include "inventory/power_adapter.h"
#include "inventory/system_inventory.h"
#include "inventory/windows_battery_report.h"
#include "runtime/ui/qt_text.h"
#include "sensors/hardware.h"
#include "sensors/sensor_bridge.h"
#include "sensors/sensor_bridge_detail.h"
#include "sensors/throttling.h"
#include "testpanels/battery_panel.h"
#include "testpanels/events_panel.h"
#include "testpanels/gpu_panel.h"
#include "testpanels/memory_panel.h"
#include "testpanels/panel_factory.h"
#include "testpanels/ram_prep_popup.h"
#include "testpanels/storage_panel.h"
#include "testpanels/testing/gpu_feed.h"
#include "window/kit/dialogs.h"
#include "window/kit/palette.h"
#include "window/kit/settings_profiles.h"
#include "window/kit/style.h"
#include "window/run/dispatcher.h"
#include "window/shell/main_window.h"

namespace {

namespace win = orvo::window;

void pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
  }
}

// Ticks of the dashboard's pace: a fresh Snapshot, the bridge's reading and the throttle state.
void feed(win::OrvoStressApp& shell, orvo::sensors::ThrottleAnalyzer& throttle, int ticks) {
  for (int i = 0; i < ticks; ++i) {
    const orvo::sensors::Snapshot snap = orvo::sensors::read_snapshot();
    win::LiveExtra extra;
    extra.values["sensor_snapshot"] = orvo::sensors::to_json(orvo::sensors::get_sensor_snapshot());
    extra.values["throttle"] = orvo::sensors::to_json(throttle.update(
        {.cpu_percent = snap.cpu_percent,
         .clock_mhz =
             snap.cpu_frequency_mhz > 0 ? std::optional(snap.cpu_frequency_mhz) : std::nullopt,
         .temp_c = snap.cpu_temperature_c}));
    if (auto* panel = shell.active_panel()) panel->update_live(snap, &extra);
    pump(750);
  }
}

// A GPU worker run with the window's own options, cut short so its first scan cycle comes soon;
// the panel gets every message and a live tick each 750 ms. True once a cycle was shown.
bool follow_gpu_run(win::OrvoStressApp& shell, orvo::testpanels::GpuTestPanel& panel) {
  namespace eng = orvo::engines;
  auto stop = orvo::platform::StopSignal::create();
  if (!stop) return false;
  auto queue = std::make_shared<eng::StatusQueue>();
  orvo::common::Json options = win::gpu_options(shell.settings());
  options["mats_interval_s"] = 2;
  options["mats_coverage_percent"] = 2;
  options["vram_clear_hold_s"] = 5;
  std::string error;
  auto worker =
      eng::start_worker(eng::WORKBENCH_WORKER_KINDS, eng::kGpuWorkerKind,
                        eng::gpu_worker_args({0, 50, true, options}), *stop, queue, &error);
  if (!worker) {
    std::fprintf(stderr, "GPU worker: %s\n", error.c_str());
    return false;
  }
  panel.clear_runtime();
  bool scanned = false;
  int after = 0;
  QElapsedTimer t;
  t.start();
  while (after < 4 && t.elapsed() < 240000) {
    for (const auto& m : queue->drain()) {
      orvo::testpanels::testing_support::feed_gpu_message(panel, m);
      scanned = scanned || m.kind == eng::StatusKind::mats_report;
    }
    panel.update_live(orvo::sensors::read_snapshot(), nullptr);
    if (scanned) ++after;
    pump(750);
  }
  stop->set();
  worker->wait(std::chrono::seconds(60));
  return scanned;
}

namespace tp = orvo::testpanels;

// A panel alone in a window of the main window's size, as the tab would show it.
struct PanelWindow {
  QWidget window;
  explicit PanelWindow(const char* title) {
    window.setWindowTitle(QString::fromUtf8(title));
    window.resize(1280, 800);
    auto* box = new QVBoxLayout(&window);
    box->setContentsMargins(16, 16, 16, 16);
    window.setStyleSheet(
        QStringLiteral("background: %1;").arg(QString::fromUtf8(std::string(win::BG).c_str())));
  }
  template <typename Panel>
  Panel* place(Panel* panel) {
    window.layout()->addWidget(panel);
    window.show();
    pump(300);
    return panel;
  }
  bool save(const QString& path) { return window.grab().save(path); }
};

orvo::common::Json live_json(const orvo::inventory::BatteryLive& b) {
  auto opt = [](const auto& v) { return v ? orvo::common::Json(*v) : orvo::common::Json(); };
  return {{"percent", opt(b.percent)},
          {"plugged", opt(b.plugged)},
          {"charging", opt(b.charging)},
          {"voltage_v", opt(b.voltage_v)},
          {"rate_w", opt(b.rate_w)},
          {"remaining_mwh", opt(b.remaining_mwh)},
          {"seconds_left", opt(b.seconds_left)}};
}

// The battery panel over the recorded laptop, its pop-up on the recorded report, and the notice
// of a machine without a battery.
bool battery_shots(const QString& folder, const std::filesystem::path& data) {
  const std::filesystem::path supplies = data / "battery/sysfs/laptop_discharging";
  std::ifstream in(data / "battery/batteryreport_60_weeks.xml", std::ios::binary);
  std::stringstream xml;
  xml << in.rdbuf();
  const orvo::inventory::WindowsBatteryReport report =
      orvo::inventory::parse_windows_report(xml.str());
  PanelWindow w("Bateria");
  auto* panel = w.place(
      new tp::BatteryTestPanel(&w.window, true,
                               {[supplies] { return orvo::inventory::sysfs_read_health(supplies); },
                                [report] { return report; }}));
  orvo::inventory::AdapterSources sources;
  sources.windows = false;
  sources.power_supply_root = supplies;
  sources.dmi_root = data / "none";
  orvo::inventory::DellDetailsCache cache;
  for (int i = 0; i < 8; ++i) {
    win::LiveExtra extra;
    extra.values["battery_live"] = live_json(orvo::inventory::sysfs_read_live(supplies));
    extra.values["adapter_status"] =
        orvo::common::Json(orvo::inventory::read_adapter_status(sources, cache));
    panel->update_live(orvo::sensors::read_snapshot(), &extra);
    pump(200);
  }
  const bool panel_saved = w.save(folder + "/panel_battery.png");
  panel->show_report_view("capacity");
  QElapsedTimer waited;
  waited.start();
  while (!panel->metrics_popup() && waited.elapsed() < 10000) pump(100);
  pump(300);
  bool popup_saved = false;
  if (auto* popup = panel->metrics_popup()) {
    popup_saved = popup->grab().save(folder + "/popup_battery_metrics.png");
    popup->show_view("usage", report);
    pump(200);
    popup_saved = popup->grab().save(folder + "/popup_battery_metrics_usage.png") && popup_saved;
    popup->close();
  }
  PanelWindow none("Bateria");
  none.place(new tp::BatteryTestPanel(&none.window, false));
  const bool none_saved = none.save(folder + "/panel_battery_none.png");
  return panel_saved && popup_saved && none_saved;
}

// The events panel after collecting this machine's journal, then a recorded collection, each
// saved into the artefacts folder with a line selected.
bool events_shots(const QString& folder, const std::filesystem::path& data) {
  const std::filesystem::path saves = folder.toStdString() + "/events";
  const auto shoot = [&](std::function<orvo::diskevents::CollectOutcome()> collect,
                         const QString& name) {
    PanelWindow w("Eventos");
    auto* panel = w.place(new tp::EventsTestPanel(&w.window, {std::move(collect), saves}));
    panel->start_collect();
    QElapsedTimer waited;
    waited.start();
    while (panel->collecting() && waited.elapsed() < 200000) pump(100);
    panel->select_line(0);
    pump(300);
    return !panel->collecting() && w.save(folder + name);
  };
  const bool journal = shoot([] { return orvo::diskevents::collect(); }, "/panel_events.png");
  std::ifstream in(data / "events/orvoscoop.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const auto recorded = orvo::diskevents::event_collection_from_json(
      orvo::common::parse_json(text.str()).value_or(orvo::common::Json()));
  const bool recorded_saved = shoot(
      [recorded] {
        return orvo::diskevents::CollectOutcome{recorded, ""};
      },
      "/panel_events_recorded.png");
  return journal && recorded_saved;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto code = orvo::engines::dispatch_worker(orvo::engines::WORKBENCH_WORKER_KINDS, argc, argv))
    return *code;
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: %s <artefacts folder> <recorded hwmon class folder> <recorded CIM "
                 "folder> <test data folder>\n",
                 argv[0]);
    return 2;
  }
  QApplication app(argc, argv);
  win::install_app_style(app);
  win::UiDispatcher::instance();
  win::QtDialogs dialogs;
  const QString folder = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(folder);

  win::AppServices services = win::AppServices::system(dialogs);
  orvo::testpanels::install_panels(services.panels);
  auto inventory = services.inventory;
  win::OrvoStressApp shell(std::move(services));
  shell.show();
  pump(1500);  // the deferred boot and the first paint

  const double max_mhz = inventory->read_cpu().max_clock_mhz;
  orvo::sensors::ThrottleAnalyzer throttle(max_mhz > 0 ? max_mhz : 3000.0, 100);

  // One engine only: its FFT planner is per process, which is why a real run puts each engine in
  // a worker process of its own.
  std::atomic<bool> stop{false};
  std::thread load([&stop] {
    orvo::engines::CpuRunOptions o;
    o.mode = "thermal";
    o.stop = [&stop] { return stop.load(); };
    orvo::engines::run_cpu_stress(o);
  });
  shell.select("CPU");
  feed(shell, throttle, 10);
  const bool cpu_saved = shell.grab().save(folder + "/panel_cpu.png");
  stop = true;
  load.join();

  shell.select("MOTHERBOARD");
  feed(shell, throttle, 4);
  const bool board_saved = shell.grab().save(folder + "/panel_motherboard.png");

  orvo::sensors::detail::SystemSensorReader recorded(
      orvo::sensors::SystemSensorRoots{argv[2], "/nonexistent"}, [] { return 0.0; },
      [] { return false; });
  win::LiveExtra extra;
  extra.values["sensor_snapshot"] = orvo::sensors::to_json(
      orvo::sensors::detail::derive_snapshot(recorded.read(), 1.0, std::nullopt));
  shell.active_panel()->update_live(orvo::sensors::read_snapshot(), &extra);
  pump(300);
  const bool recorded_saved = shell.grab().save(folder + "/panel_motherboard_recorded.png");

  shell.select("MEMÓRIA");
  feed(shell, throttle, 4);
  const bool memory_saved = shell.grab().save(folder + "/panel_memory.png");
  bool popup_saved = false;
  bool memory_recorded_saved = false;
  if (auto* memory = dynamic_cast<orvo::testpanels::MemoryTestPanel*>(shell.active_panel())) {
    const std::filesystem::path cim = argv[3];
    const auto rows = [&cim](const char* name) {
      std::ifstream in(cim / name);
      std::stringstream text;
      text << in.rdbuf();
      const auto json = orvo::common::parse_json(text.str());
      return json && json->is_array() ? json->get<std::vector<orvo::common::Json>>()
                                      : std::vector<orvo::common::Json>{};
    };
    memory->apply_inventory(orvo::inventory::ram_from_cim(rows("physical_memory.json"),
                                                          rows("physical_memory_arrays.json")));
    memory->apply_ram_progress(orvo::common::Json{
        {"phase", "running"}, {"pattern", "walk1"}, {"coverage_percent", 42.0}, {"passes", 1}});
    pump(300);
    memory_recorded_saved = shell.grab().save(folder + "/panel_memory_recorded.png");

    QPointer<orvo::testpanels::RamPrepPopup> popup = memory->open_prepare_ram();
    QElapsedTimer waited;
    waited.start();
    while (popup && !popup->snapshot() && waited.elapsed() < 10000) pump(100);
    // As an operator would: one more row ticked, so the picture shows both states.
    if (popup && !popup->rows().empty()) popup->rows().front().tick->setChecked(true);
    pump(300);
    if (popup) {
      popup_saved = popup->grab().save(folder + "/popup_free_memory.png");
      popup->close();
    }
  }

  const bool battery_saved = battery_shots(folder, argv[4]);
  const bool events_saved = events_shots(folder, argv[4]);

  shell.select("GPU");
  pump(300);
  auto* gpu = dynamic_cast<orvo::testpanels::GpuTestPanel*>(shell.active_panel());
  const bool gpu_followed = gpu && follow_gpu_run(shell, *gpu);
  const bool gpu_saved = shell.grab().save(folder + "/panel_gpu.png");
  bool menu_saved = false;
  if (gpu) {
    gpu->open_hard_stress_menu();
    pump(400);
    if (QScreen* screen = QGuiApplication::primaryScreen())
      menu_saved = screen->grabWindow(0).save(folder + "/panel_gpu_hard_stress.png");
    gpu->close_hard_stress_menu();
  }

  std::vector<orvo::common::Json> completo_drives;
  shell.select("ARMAZENAMENTO");
  bool storage_saved = false;
  bool storage_recorded_saved = false;
  if (auto* storage = dynamic_cast<orvo::testpanels::StorageTestPanel*>(shell.active_panel())) {
    QElapsedTimer waited;
    waited.start();
    while (storage->details()->snapshot().contains("Coleta") && waited.elapsed() < 60000) pump(200);
    const QString scratch = folder + "/storage_bench";
    QDir().mkpath(scratch);
    try {
      const auto result = orvo::diskevents::benchmark_volume_profile(
          scratch.toStdString(), "quick", {}, {}, 64, storage->get_devices_data());
      storage->set_benchmark_result(orvo::diskevents::to_json(result));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "benchmark: %s\n", e.what());
    }
    QDir(scratch).removeRecursively();
    pump(300);
    storage_saved = shell.grab().save(folder + "/panel_storage.png");

    const std::filesystem::path recorded_data = std::filesystem::path(argv[3]).parent_path();
    const auto read_text = [](const std::filesystem::path& p) {
      std::ifstream in(p);
      std::stringstream text;
      text << in.rdbuf();
      return text.str();
    };
    std::vector<orvo::common::Json> drives;
    for (const auto& [file, name] : {std::pair{"sat_samsung_pm883.json", "/dev/sda"},
                                     std::pair{"nvme_sabrent_rocket4.json", "/dev/nvme0"}}) {
      if (auto j = orvo::common::parse_json(read_text(recorded_data / "smartctl" / file))) {
        auto d = orvo::diskevents::detail::smartctl_device(*j, name, false);
        d.index = static_cast<std::int64_t>(drives.size());
        drives.push_back(orvo::diskevents::to_json(d));
      }
    }
    orvo::testpanels::BitLockerList bitlocker;
    if (auto rows = orvo::diskevents::detail::read_ps_output(
            read_text(recorded_data / "bitlocker" / "ps_protected_and_locked.txt"));
        rows && rows->is_array()) {
      for (const auto& row : *rows) bitlocker.push_back(orvo::diskevents::detail::from_ps_row(row));
    }
    storage->apply_storage(drives,
                           {orvo::common::Json{{"root", "C:\\"}, {"free_gb", 212.4}},
                            orvo::common::Json{{"root", "D:\\"}, {"free_gb", 803.9}}},
                           bitlocker);
    storage->set_progress(42.0, "sequential_read");
    pump(800);
    storage_recorded_saved = shell.grab().save(folder + "/panel_storage_recorded.png");
    completo_drives = drives;
  }

  // The Completo panel as a run hands it its stages midway, its live view fed by the window's own
  // ticks on this machine's telemetry, the window following the recorded NVMe drive: a second
  // feed beside the ticks would leave the SSD chart alternating with the window's.
  shell.apply_dump_storage(completo_drives, {});
  shell.select("COMPLETO");
  bool completo_saved = false;
  if (auto* completo = shell.active_panel()) {
    completo->set_stages({{"CPU", "pass"}, {"RAM", "incomplete"}, {"GPU", "running"}}, "GPU",
                         "Etapa 3/4: GPU — Em execução…", 62.5);
    pump(4500);
    completo_saved = shell.grab().save(folder + "/panel_completo.png");
  }

  std::printf(
      "pictures in %s: panel_cpu.png panel_motherboard.png panel_motherboard_recorded.png "
      "panel_memory.png panel_memory_recorded.png popup_free_memory.png panel_gpu.png "
      "panel_gpu_hard_stress.png panel_battery.png popup_battery_metrics.png "
      "popup_battery_metrics_usage.png panel_battery_none.png panel_events.png "
      "panel_events_recorded.png panel_storage.png panel_storage_recorded.png panel_completo.png\n",
      argv[1]);
  shell.close();
  pump(200);
  orvo::sensors::close_process_bridge();
  return cpu_saved && board_saved && recorded_saved && memory_saved && memory_recorded_saved &&
                 popup_saved && gpu_followed && gpu_saved && menu_saved && battery_saved &&
                 events_saved && storage_saved && storage_recorded_saved && completo_saved
             ? 0
             : 1;
}
