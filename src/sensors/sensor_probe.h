// The deep sensor capture: what a laptop exposes about its fans and temperatures, in one report
// the shop can read when the workbench shows none. It holds the vendor WMI dump (a long PowerShell
// run on Windows), the vendor probe's rows, the sensor bridge's reading and a summary of them;
// format_txt renders the summary for people and write_reports saves both files for the capture
// tool. run_capture blocks for up to about two and a half minutes, so it runs on a background
// thread; its progress texts are handed over on that thread and the caller forwards them to its UI.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "platform/process.h"

namespace orvo::sensors::sensor_probe {

inline constexpr std::string_view APP_TITLE = "Orvo DozoriRired";
inline constexpr std::string_view APP_VERSION = "1.0.0";

// The folder the reports go to, beside the executable.
inline constexpr std::string_view REPORTS_FOLDER = "sensor_reports";

inline constexpr double DUMP_TIMEOUT_S = 120.0;
inline constexpr double RUN_PS_DEFAULT_TIMEOUT_S = 90.0;
// How long the capture waits for the bridge's first reading, and how often it asks again.
inline constexpr double HELPER_WAIT_S = 12.0;
inline constexpr double HELPER_POLL_S = 0.8;

inline constexpr std::string_view HELPER_UNAVAILABLE_NOTE =
    "SensorHelper/LHM indisponivel neste pacote";

// Progress texts, in the order the capture passes them on.
inline constexpr std::string_view PROGRESS_DUMP = "Capturando WMI / OEM (Acer, ASUS, Dell, ACPI)…";
inline constexpr std::string_view PROGRESS_OEM = "Capturando lógica atual do Orvo Vantrex (oem)…";
inline constexpr std::string_view PROGRESS_HELPER =
    "Capturando SensorHelper / LibreHardwareMonitor (se houver)…";
inline constexpr std::string_view PROGRESS_SUMMARY = "Montando resumo…";

struct CaptureSummary {
  std::string manufacturer{};
  std::string model{};
  std::optional<std::string> system_sku{};
  std::optional<std::string> marketing_name{};
  bool acer_present = false;
  std::vector<std::int64_t> acer_fan_indices_with_data{};
  bool asus_present = false;
  std::int64_t asus_dsts_hits = 0;
  bool lenovo_present = false;
  std::vector<std::string> lenovo_method_hits{};
  bool lenovo_ec_rpm_available = false;
  std::vector<std::string> lenovo_wmi_classes{};
  std::int64_t lenovo_battery_rows = 0;
  bool battery_temperature_present = false;
  std::int64_t battery_temperature_count = 0;
  std::optional<std::string> battery_temperature_error{};
  std::int64_t win32_fan_count = 0;
  std::int64_t win32_fan_real = 0;
  std::int64_t win32_fan_stubs = 0;
  std::int64_t acpi_zone_count = 0;
  std::int64_t acpi_zones_real = 0;
  std::int64_t acpi_zones_stub = 0;
  std::int64_t perf_thermal_count = 0;
  std::int64_t app_oem_fans = 0;
  std::int64_t app_oem_temps = 0;
  std::optional<std::string> app_oem_source{};
  bool helper_ok = false;
  std::int64_t helper_fans = 0;
  std::optional<std::string> helper_source{};
  std::vector<std::string> wmi_interesting_classes{};

  bool operator==(const CaptureSummary&) const = default;
};

// Keys in the order above; absent texts as null.
common::Json to_json(const CaptureSummary& s);

struct CaptureReport {
  std::string application{};   // APP_TITLE, a blank and APP_VERSION
  std::string generated_at{};  // local time, YYYY-MM-DDTHH:MM:SS
  bool admin = false;
  std::string exe_dir{};
  int powershell_exit = 1;                              // 1 when the dump did not run or timed out
  std::optional<std::string> powershell_stderr{};       // trimmed, at most 4000 characters
  common::Json wmi_dump = common::Json::object();       // the dump's object, or empty
  std::optional<std::string> wmi_dump_raw{};            // the output, when it was not JSON
  common::Json app_oem_probe = common::Json::object();  // {ok, data} or {ok, error}
  common::Json sensor_helper = common::Json::object();  // the bridge capture
  // Off Windows, the raw Linux sources the sensor readers use (read_linux_sources); null on
  // Windows, whose dump is the WMI one.
  common::Json linux_sources = nullptr;
  CaptureSummary summary{};
};

// Keys in the documented order; the two optional texts only when present, linux_sources (before
// the summary) only when it was read.
common::Json to_json(const CaptureReport& r);

// What one PowerShell run gave: each stream decoded on its own.
struct PsOutput {
  std::string out{};
  std::string err{};
  int exit_code = 1;
};

// Runs a script hidden. A start failure or a time-out gives empty output, the failure text as
// the error output and exit code 1; off Windows the error output is "not windows".
PsOutput run_ps(std::string_view script, double timeout_s = RUN_PS_DEFAULT_TIMEOUT_S);

using Progress = std::function<void(const std::string&)>;

// Everything the capture reads from the machine, so the whole capture runs in tests with fakes.
struct CaptureEnv {
  std::function<PsOutput(std::string_view script, double timeout_s)> run_ps;
  std::function<common::Json()> oem_app_logic;
  std::function<common::Json()> sensor_helper;
  std::function<bool()> is_admin;
  std::function<std::string()> exe_dir;
  std::function<std::tm()> local_now;
  std::function<common::Json()> linux_sources{};  // not set where there are none
};
// The real machine: the functions of this module, sensors::is_admin, runtime::app_dir, the local
// clock.
CaptureEnv default_capture_env();

// The whole capture. progress, when given, gets each step's text on the calling thread.
CaptureReport run_capture(const Progress& progress = {});
CaptureReport run_capture(const Progress& progress, const CaptureEnv& env);

// The summary of a report whose other members are filled. Values of the wrong type in the dump
// count as missing.
CaptureSummary build_summary(const CaptureReport& report);

// The readable summary, ending with a line break.
std::string format_txt(const CaptureReport& report);

// The marker format_txt writes for a value that is absent.
inline constexpr std::string_view ABSENT = "N/D";

// The reports folder: sensor_reports under the executable's folder.
std::filesystem::path reports_dir();

// "sensor_capture_<model token>_<YYYYmmdd_HHMMSS>", the name both files share.
std::string report_base_name(std::string_view model, const std::tm& local_time);

// Writes the JSON report and its text summary into folder (made when missing) and returns their
// paths, JSON first. Throws std::runtime_error with the reason when a folder or file cannot be
// written.
std::pair<std::filesystem::path, std::filesystem::path> write_reports(const CaptureReport& report);
std::pair<std::filesystem::path, std::filesystem::path> write_reports(
    const CaptureReport& report, const std::filesystem::path& folder, const std::tm& local_time);

// What the kernel publishes under sys_root (normally /sys) for the sensor readers, as read: the
// firmware identity (class/dmi/id, without serial numbers), every hwmon chip with its driver,
// PCI slot and sensor files, the thermal zones with their types, and the powercap zones. Absent
// parts are empty; nothing is followed outside the kernel's tree, and sizes are capped.
common::Json read_linux_sources(const std::filesystem::path& sys_root);

// The app_oem_probe member: {ok: true, data: the vendor probe's result} or {ok: false, error}.
common::Json capture_oem_app_logic();

// The sensor_helper member from this process's sensor bridge (made on first use), after waiting
// up to 12 s for a reading.
common::Json capture_sensor_helper();

namespace detail {

// The dump script; it prints one compressed JSON object.
std::string_view capture_script();

// run_ps with a given runner, whatever the platform.
PsOutput run_ps_with(const platform::Runner& runner, std::string_view script, double timeout_s);

// The dump's object from its standard output, or the raw text when it is not a JSON object.
struct ParsedDump {
  common::Json dump = common::Json::object();
  std::optional<std::string> raw{};
};
ParsedDump parse_dump(std::string_view out);

// The model as a file-name token: letters, digits, "-" and "_" kept, the rest "_", 40 at most.
std::string model_token(std::string_view model);

// "2024-03-05T14:07:09" and "20240305_140709".
std::string iso_seconds(const std::tm& t);
std::string file_stamp(const std::tm& t);

}  // namespace detail
}  // namespace orvo::sensors::sensor_probe
