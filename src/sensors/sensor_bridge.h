// The background source of the sensor readings the operating system does not offer: CPU package
// and core temperatures, package power, GPU readings and the lists of fans, voltages,
// temperatures, fan controls and sensor chips. One bridge per process, made on first use, owns a
// supervisor thread that starts and reads the sensor programs (on Windows the sensor helper, or
// the fallback monitor; elsewhere an in-process reader of hwmon and powercap), merges the vendor
// probe into each reading, keeps the latest one and restarts the programs with a growing
// back-off. Any thread may ask for a snapshot: asking never waits for a program. The process's
// bridge is closed at normal exit.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "sensors/sensor_backends.h"
#include "sensors/sensor_types.h"

namespace orvo::sensors {

// SensorPayload (sensor_backends.h): the raw record one back-end delivers. The bridge stores it
// whole and never changes a stored payload; a new one replaces it.

// The view of the latest reading at the moment it is asked for.
struct SensorSnapshot {
  std::optional<double> cpu_package_temperature_c{};
  std::optional<double> cpu_max_core_temperature_c{};
  std::optional<double> cpu_average_clock_mhz{};
  std::optional<double> cpu_max_clock_mhz{};
  std::optional<double> cpu_package_power_w{};
  std::optional<double> gpu_temperature_c{};
  std::optional<double> gpu_clock_mhz{};
  std::optional<double> gpu_memory_clock_mhz{};
  std::optional<double> gpu_power_w{};
  std::optional<double> gpu_load_percent{};
  std::vector<SensorRow> fans{};
  std::vector<SensorRow> voltages{};
  std::vector<SensorRow> all_temperatures{};
  std::vector<SensorRow> motherboard_temperatures{};
  std::vector<SensorRow> controls{};
  std::vector<SensorRow> hardware{};
  std::vector<SensorRow> cpu_sensors{};
  std::string source = "LibreHardwareMonitor";
  std::string oem_source{};
  std::string oem_manufacturer{};  // the vendor probe's maker, set with oem_source
  std::optional<bool> pawnio_installed{};
  std::optional<bool> pawnio_loaded{};
  std::optional<std::string> cpu_temperature_hint{};
  bool available = false;  // a reading younger than 20 s with a CPU, GPU or board value
  std::optional<std::string> error{};
  std::optional<double> age{};  // seconds since the reading was stored; absent before the first

  bool operator==(const SensorSnapshot&) const = default;
};

// Fields in order; absent values as null.
common::Json to_json(const SensorSnapshot& s);
// Tolerant reading of that form: wrong types count as absent, anything but an object reads as an
// empty snapshot.
SensorSnapshot sensor_snapshot_from_json(const common::Json& j);

// A reading older than this is not available.
inline constexpr double SENSOR_STALE_AFTER_S = 20.0;

// Source labels the bridge writes.
inline constexpr std::string_view kLibreSource = "LibreHardwareMonitor";
inline constexpr std::string_view kEmbeddedSource = "LibreHardwareMonitor (embutido)";
inline constexpr std::string_view kSystemSensorsSource = "Linux hwmon (embutido)";

// The texts the bridge reports; readers key on "inicializando", "demorou", "ring0" and "admin".
namespace bridge_text {
inline constexpr std::string_view kNotFound =
    "SensorHelper.exe / LibreHardwareMonitor.exe não encontrados. Execute "
    "setup_bundled_sensors.bat uma vez (com internet).";
inline constexpr std::string_view kPreparing = "SensorHelper: preparando Ring0...";
inline constexpr std::string_view kRing0Timeout =
    "SensorHelper demorou demais no Ring0 (driver). Feche outras cópias do Orvo Vantrex / "
    "LibreHardwareMonitor e reabra.";
inline constexpr std::string_view kAdminTimeout =
    "SensorHelper não enviou dados a tempo (precisa de administrador)";
inline constexpr std::string_view kMonitorEnded = "LibreHardwareMonitor encerrou inesperadamente";
inline constexpr std::string_view kMonitorNoTemperature =
    "LibreHardwareMonitor iniciado, mas WMI ainda sem temperatura. Execute como administrador.";
inline constexpr std::string_view kSystemSensorsNone = "Nenhum sensor legível em /sys/class/hwmon";
inline constexpr std::string_view kClosed = "Leitura de sensores encerrada";
// "SensorHelper: inicializando ({phase})..."
std::string progress(std::string_view phase);
// "SensorHelper: " and the first 180 characters of the line.
std::string helper_stderr(std::string_view line);
// "SensorHelper encerrou sem dados (código {code})"
std::string ended_without_data(int code);
// The no-data time-out: with administrator rights the driver text, else the rights text.
std::string timeout_message(bool admin);
}  // namespace bridge_text

// Where the in-process reader looks (fixture trees in tests).
struct SystemSensorRoots {
  std::filesystem::path hwmon = "/sys/class/hwmon";
  std::filesystem::path powercap = "/sys/class/powercap";
};

// The bridge's time constants; tests shorten them.
struct BridgeTiming {
  double no_data_timeout_s = 60.0;  // silence before the helper counts as hung
  double first_backoff_s = 1.0;
  double backoff_factor = 1.7;
  double max_backoff_s = 30.0;
  double monitor_poll_s = 2.0;    // between two readings of the fallback monitor
  double line_wait_s = 0.5;       // one wait for a helper line
  double monitor_grace_s = 12.0;  // a started monitor may stay silent this long
  double terminate_wait_s = 2.0;  // between the request to end and the kill
  double close_wait_s = 2.5;      // what close() waits for the supervisor
  double asus_query_interval_s = 3.0;
  double system_poll_s = 1.0;  // between two readings of the in-process reader
};

// What a bridge reads and the services it calls, so every path runs here with fakes.
struct BridgeConfig {
  std::optional<std::filesystem::path> helper_path{};   // the sensor helper
  std::optional<std::filesystem::path> monitor_path{};  // the fallback monitor
  std::optional<SystemSensorRoots> system_sensors{};    // the in-process reader instead of both
  BridgeTiming timing{};
  common::MonotonicClock clock = common::steady_seconds;
  // The vendor merge; a failure (an exception) falls back to the ASUS fan query.
  std::function<SensorPayload(const SensorPayload&)> vendor_merge{};
  std::function<std::vector<SensorRow>()> asus_fans{};
  // One reading of the fallback monitor's WMI namespace; an empty object when none.
  std::function<SensorPayload()> query_monitor{};
  // Ends every running copy of the helper before each start.
  std::function<void()> kill_stale_helpers{};
  std::function<bool()> is_admin{};
  // Told every back-off wait before it starts.
  std::function<void(double seconds)> on_backoff{};
};

class LibreSensorBridge {
 public:
  // Starts the supervisor thread at once.
  explicit LibreSensorBridge(BridgeConfig config);
  // Closes and waits for the supervisor to end.
  ~LibreSensorBridge();
  LibreSensorBridge(const LibreSensorBridge&) = delete;
  LibreSensorBridge& operator=(const LibreSensorBridge&) = delete;

  SensorSnapshot snapshot() const;
  // Stops the supervisor, ends the program being read (killed after the terminate wait) and
  // waits up to close_wait_s for the supervisor; true when it has ended.
  bool close();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The snapshot of this process's bridge; the first call makes the bridge and starts it.
SensorSnapshot get_sensor_snapshot();

// Closes this process's bridge now, ending the program it reads, instead of at normal exit (for
// a program that leaves without running its exit handlers). Later snapshots carry the closed text.
void close_process_bridge();

// The configuration of this process's bridge: the sensor programs found among the tools on
// Windows, the in-process reader elsewhere.
BridgeConfig process_bridge_config();

namespace detail {

// The snapshot of a payload stored `age` seconds ago (absent: nothing stored yet), with the
// bridge's current error.
SensorSnapshot derive_snapshot(const SensorPayload& payload, std::optional<double> age,
                               const std::optional<std::string>& bridge_error);

// Makes one bridge on first use, however many threads ask at once, and closes it at shutdown.
class BridgeHolder {
 public:
  using Factory = std::function<std::shared_ptr<LibreSensorBridge>()>;
  explicit BridgeHolder(Factory factory);
  // The bridge, made on the first call; nullptr after shutdown.
  std::shared_ptr<LibreSensorBridge> get();
  // Forgets the bridge and closes it. A supervisor that does not end within the close wait is
  // left to the end of the process rather than holding the exit up.
  void shutdown();

 private:
  Factory factory_;
  std::mutex mu_;
  std::shared_ptr<LibreSensorBridge> bridge_;
  bool shut_down_ = false;
};

// Replaces the configuration the process's bridge will be made with; no effect once it exists.
void configure_process_bridge(std::function<BridgeConfig()> make_config);

}  // namespace detail
}  // namespace orvo::sensors
