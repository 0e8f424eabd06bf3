// Live telemetry: one record of CPU load and clock, CPU temperature with the label of its source,
// memory use, battery and mains state, package power, CPU fan and the GPU's values, built afresh
// by every read_snapshot from four kinds of source in a fixed order: the platform's counters, the
// NVIDIA metrics, a CPU temperature chain of its own, and the sensor bridge's latest reading.
// Any thread may call it. The temperature chain's cache is process-wide and replaced whole; a
// warm call reads counters and copies cached values, and starts no program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/json.h"
#include "inventory/nvidia_metrics.h"
#include "platform/process.h"
#include "platform/processes.h"
#include "sensors/hardware_platform.h"
#include "sensors/sensor_bridge.h"

namespace orvo::sensors {

// CPU load, CPU clock and the three memory figures are always present (the clock is 0 when it
// cannot be read); every other value is absent when it cannot be read, never 0.
struct Snapshot {
  double cpu_percent = 0;
  double cpu_frequency_mhz = 0;
  std::optional<double> cpu_temperature_c{};
  std::optional<std::string> cpu_temperature_source{};
  double memory_percent = 0;
  double memory_used_gb = 0;
  double memory_total_gb = 0;
  std::optional<double> battery_percent{};
  std::optional<bool> on_ac_power{};
  std::optional<double> cpu_package_power_w{};
  std::optional<double> cpu_fan_rpm{};
  std::optional<std::string> gpu_name{};
  std::optional<double> gpu_percent{};
  std::optional<double> gpu_temperature_c{};
  std::optional<double> gpu_memory_percent{};
  std::optional<double> gpu_memory_used_gb{};
  std::optional<double> gpu_memory_total_gb{};
  std::optional<double> gpu_power_w{};
  std::optional<double> gpu_clock_mhz{};
  std::optional<double> gpu_memory_clock_mhz{};
  std::optional<std::string> gpu_throttle_reasons{};
  std::optional<std::string> gpu_perf_state{};
  std::optional<std::string> gpu_telemetry_source{};
  // The NVIDIA tool's words for a card it cannot reach: a GPU fault to report, not a lack of data.
  std::optional<std::string> gpu_failure{};

  bool operator==(const Snapshot&) const = default;
};

// Fields in order; absent values as null.
common::Json to_json(const Snapshot& s);

struct SnapshotOptions {
  // Worker processes read without a bridge of their own: starting a second one on the machine
  // would end the main process's sensor helper.
  bool start_bridge = true;
};

Snapshot read_snapshot(const SnapshotOptions& options = {});

// Takes this process's first CPU-time reading, so the first snapshot after it shows the load
// since then instead of the 0 % of a meter that has nothing to compare with.
void prime_cpu_load();

// Bytes the RAM test should allocate so that memory use reaches target_percent (clamped to
// 10..95) of physical memory, keeping reserve_gb and 12 % of what is available free; never
// negative.
std::uint64_t memory_target_bytes(int target_percent, double reserve_gb = 1.5);

// Label of a temperature read from the kernel's sensor chips.
inline constexpr std::string_view kHwmonSource = "Linux hwmon";
inline constexpr std::string_view kLibreTemperatureSource = "LibreHardwareMonitor";
inline constexpr std::string_view kAcpiTemperatureSource = "ACPI";

namespace detail {

struct TemperatureReading {
  std::optional<double> value;
  std::optional<std::string> source;
  bool operator==(const TemperatureReading&) const = default;
};

// The CPU temperature without the bridge: the kernel's sensor chips where the platform has them
// (read every time), else two PowerShell queries whose answer, or lack of one, is kept 4 s after
// a value and 20 s after none.
class CpuTemperatureChain {
 public:
  struct Sources {
    std::optional<std::filesystem::path> hwmon_root;  // absent where there is no such list
    bool windows_queries = false;                     // run the two PowerShell queries
    platform::Runner runner = platform::default_runner();
    common::MonotonicClock clock = common::steady_seconds;
  };
  explicit CpuTemperatureChain(Sources sources);
  TemperatureReading read();

 private:
  std::optional<double> run_query(std::string_view script,
                                  std::optional<double> (*parse)(std::string_view));
  struct Entry {
    std::optional<double> value;
    std::optional<std::string> source;
    std::optional<double> ts;  // when the last query began; never before the first
    double interval = 4.0;
  };
  Sources sources_;
  std::mutex mu_;
  Entry entry_;
};

inline constexpr double kTemperatureQueryTimeoutS = 3.0;

// The first group of chips among coretemp, k10temp, cpu_thermal, acpitz and amdgpu that has a
// positive reading gives its highest one; without any, the highest positive reading of all.
std::optional<double> hwmon_cpu_temperature(const std::filesystem::path& root);

std::string_view libre_temperature_script();
std::string_view acpi_temperature_script();
// The first line reading as a number within 10..120.
std::optional<double> parse_libre_temperature(std::string_view output);
// The highest line reading as a number within 20..110.
std::optional<double> parse_acpi_temperature(std::string_view output);

// System-wide CPU load since the previous reading, whoever took it; the first reading is 0.
class CpuLoadMeter {
 public:
  using Reader = std::function<std::optional<CpuTimes>()>;
  explicit CpuLoadMeter(Reader reader);
  double percent();

 private:
  Reader reader_;
  std::mutex mu_;
  std::optional<CpuTimes> last_;
};

// What one read_snapshot reads, so tests hand it fixtures and fakes.
struct SnapshotSources {
  std::function<std::optional<platform::MemoryStatus>()> memory;
  std::function<std::optional<double>()> cpu_frequency_mhz;
  std::function<std::optional<BatteryState>()> battery;
  std::function<double()> cpu_percent;
  std::function<inventory::GpuMetrics()> gpu_metrics;
  std::function<TemperatureReading()> cpu_temperature;
  std::function<SensorSnapshot()> bridge;  // empty: no bridge overlay
};

Snapshot read_snapshot(const SnapshotSources& sources);

// This process's sources, with or without its sensor bridge.
const SnapshotSources& process_sources(bool start_bridge);

// The CPU fan speed among the bridge's fan rows: the first row named after the CPU with a
// speed, else the fastest; a duty-cycle row ("%") is no speed.
std::optional<double> cpu_fan_speed(const std::vector<SensorRow>& fans);

std::uint64_t memory_target_bytes(const platform::MemoryStatus& memory, int target_percent,
                                  double reserve_gb);

}  // namespace detail
}  // namespace orvo::sensors
