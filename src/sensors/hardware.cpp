#include "sensors/hardware.h"

#include <algorithm>
#include <cmath>

#include "common/text.h"
#include "platform/powershell.h"

namespace orvo::sensors {

namespace {

constexpr double kGiB = 1073741824.0;

bool plausible_cpu_temperature(double v) { return v >= 5.0 && v <= 125.0; }

// The bridge's CPU temperature replaces the chain's, except that a reading too old to be
// available never hides a fresh value of the chain: a hung helper would otherwise freeze the
// temperature and with it the run's over-temperature stop.
void overlay_temperature(const SensorSnapshot& b, detail::TemperatureReading& t) {
  const auto v =
      b.cpu_package_temperature_c ? b.cpu_package_temperature_c : b.cpu_max_core_temperature_c;
  if (!v || !plausible_cpu_temperature(*v)) return;
  if (!b.available && t.value) return;
  t.value = v;
  t.source = b.source.empty() ? std::string(kEmbeddedSource) : b.source;
}

// GPU values from the bridge: all of them without NVIDIA data, else only the missing clocks.
void overlay_gpu(const SensorSnapshot& b, inventory::GpuMetrics& g) {
  if (g.empty()) {
    inventory::GpuMetrics from;
    auto put = [&](std::optional<double>& slot, inventory::GpuMetricKey key,
                   const std::optional<double>& v) {
      if (!v) return;
      slot = v;
      from.filled |= key;
    };
    put(from.load, inventory::kGpuLoad, b.gpu_load_percent);
    put(from.temperature, inventory::kGpuTemperature, b.gpu_temperature_c);
    put(from.power, inventory::kGpuPower, b.gpu_power_w);
    put(from.clock_mhz, inventory::kGpuClockMhz, b.gpu_clock_mhz);
    put(from.memory_clock_mhz, inventory::kGpuMemoryClockMhz, b.gpu_memory_clock_mhz);
    if (from.filled) {
      from.telemetry_source = b.source;
      g = std::move(from);
    }
    return;
  }
  if (!g.clock_mhz && b.gpu_clock_mhz) {
    g.clock_mhz = b.gpu_clock_mhz;
    g.filled |= inventory::kGpuClockMhz;
  }
  if (!g.memory_clock_mhz && b.gpu_memory_clock_mhz) {
    g.memory_clock_mhz = b.gpu_memory_clock_mhz;
    g.filled |= inventory::kGpuMemoryClockMhz;
  }
}

}  // namespace

common::Json to_json(const Snapshot& s) {
  using common::opt;
  common::Json j = common::Json::object();
  j["cpu_percent"] = s.cpu_percent;
  j["cpu_frequency_mhz"] = s.cpu_frequency_mhz;
  j["cpu_temperature_c"] = opt(s.cpu_temperature_c);
  j["cpu_temperature_source"] = opt(s.cpu_temperature_source);
  j["memory_percent"] = s.memory_percent;
  j["memory_used_gb"] = s.memory_used_gb;
  j["memory_total_gb"] = s.memory_total_gb;
  j["battery_percent"] = opt(s.battery_percent);
  j["on_ac_power"] = opt(s.on_ac_power);
  j["cpu_package_power_w"] = opt(s.cpu_package_power_w);
  j["cpu_fan_rpm"] = opt(s.cpu_fan_rpm);
  j["gpu_name"] = opt(s.gpu_name);
  j["gpu_percent"] = opt(s.gpu_percent);
  j["gpu_temperature_c"] = opt(s.gpu_temperature_c);
  j["gpu_memory_percent"] = opt(s.gpu_memory_percent);
  j["gpu_memory_used_gb"] = opt(s.gpu_memory_used_gb);
  j["gpu_memory_total_gb"] = opt(s.gpu_memory_total_gb);
  j["gpu_power_w"] = opt(s.gpu_power_w);
  j["gpu_clock_mhz"] = opt(s.gpu_clock_mhz);
  j["gpu_memory_clock_mhz"] = opt(s.gpu_memory_clock_mhz);
  j["gpu_throttle_reasons"] = opt(s.gpu_throttle_reasons);
  j["gpu_perf_state"] = opt(s.gpu_perf_state);
  j["gpu_telemetry_source"] = opt(s.gpu_telemetry_source);
  j["gpu_failure"] = opt(s.gpu_failure);
  return j;
}

Snapshot read_snapshot(const SnapshotOptions& options) {
  return detail::read_snapshot(detail::process_sources(options.start_bridge));
}

void prime_cpu_load() {
  try {
    (void)detail::process_sources(false).cpu_percent();
  } catch (...) {
  }
}

std::uint64_t memory_target_bytes(int target_percent, double reserve_gb) {
  const auto memory = platform::read_memory_status();
  if (!memory) return 0;
  return detail::memory_target_bytes(*memory, target_percent, reserve_gb);
}

namespace detail {

CpuLoadMeter::CpuLoadMeter(Reader reader) : reader_(std::move(reader)) {}

double CpuLoadMeter::percent() {
  std::optional<CpuTimes> before;
  std::optional<CpuTimes> now;
  {
    // Read under the lock, so two readers at once store their readings in the order taken.
    std::lock_guard lock(mu_);
    now = reader_ ? reader_() : std::nullopt;
    if (!now) return 0.0;
    before = last_;
    last_ = now;
  }
  if (!before) return 0.0;
  const double all = now->total - before->total;
  const double busy = (now->total - now->idle) - (before->total - before->idle);
  if (all <= 0 || busy <= 0) return 0.0;
  return std::clamp(busy / all * 100.0, 0.0, 100.0);
}

std::optional<double> cpu_fan_speed(const std::vector<SensorRow>& fans) {
  std::optional<double> fastest;
  for (const auto& row : fans) {
    // A duty cycle is a share of the fan's power, not its speed.
    if (row.unit && common::trim(*row.unit) == "%") continue;
    const auto speed = row.rpm ? row.rpm : row.value;
    if (!speed || !(*speed > 0)) continue;
    if (row.name && common::to_lower(*row.name).find("cpu") != std::string::npos) return speed;
    if (!fastest || *speed > *fastest) fastest = speed;
  }
  return fastest;
}

Snapshot read_snapshot(const SnapshotSources& src) {
  const auto memory = src.memory ? src.memory() : std::nullopt;
  const auto frequency = src.cpu_frequency_mhz ? src.cpu_frequency_mhz() : std::nullopt;
  const auto battery = src.battery ? src.battery() : std::nullopt;
  inventory::GpuMetrics gpu = src.gpu_metrics ? src.gpu_metrics() : inventory::GpuMetrics{};
  TemperatureReading temperature =
      src.cpu_temperature ? src.cpu_temperature() : TemperatureReading{};
  double clock = frequency.value_or(0.0);
  std::optional<double> package_power;
  std::optional<double> fan;

  if (src.bridge) {
    // Whatever goes wrong with the bridge ends the overlay; what it set so far stays.
    try {
      const SensorSnapshot b = src.bridge();
      overlay_temperature(b, temperature);
      if (b.cpu_average_clock_mhz && *b.cpu_average_clock_mhz > 0) {
        clock = *b.cpu_average_clock_mhz;
      }
      package_power = b.cpu_package_power_w;
      fan = cpu_fan_speed(b.fans);
      overlay_gpu(b, gpu);
    } catch (...) {
    }
  }

  Snapshot s;
  s.cpu_percent = src.cpu_percent ? src.cpu_percent() : 0.0;
  s.cpu_frequency_mhz = clock;
  s.cpu_temperature_c = temperature.value;
  s.cpu_temperature_source = temperature.value ? temperature.source : std::nullopt;
  if (memory && memory->total_bytes > 0) {
    const double total = static_cast<double>(memory->total_bytes);
    const double used = static_cast<double>(memory->total_bytes -
                                            std::min(memory->available_bytes, memory->total_bytes));
    s.memory_percent = used / total * 100.0;
    s.memory_used_gb = used / kGiB;
    s.memory_total_gb = total / kGiB;
  }
  if (battery) {
    s.battery_percent = battery->percent;
    s.on_ac_power = battery->plugged;
  }
  s.cpu_package_power_w = package_power;
  s.cpu_fan_rpm = fan;
  s.gpu_name = gpu.name;
  s.gpu_percent = gpu.load;
  s.gpu_temperature_c = gpu.temperature;
  s.gpu_memory_percent = gpu.memory;
  s.gpu_memory_used_gb = gpu.memory_used_gb;
  s.gpu_memory_total_gb = gpu.memory_total_gb;
  s.gpu_power_w = gpu.power;
  s.gpu_clock_mhz = gpu.clock_mhz;
  s.gpu_memory_clock_mhz = gpu.memory_clock_mhz;
  s.gpu_throttle_reasons = gpu.throttle_reasons;
  s.gpu_perf_state = gpu.perf_state;
  s.gpu_telemetry_source = gpu.telemetry_source;
  s.gpu_failure = gpu.gpu_failure;
  return s;
}

const SnapshotSources& process_sources(bool start_bridge) {
  static const SnapshotSources without_bridge = [] {
    static CpuLoadMeter meter(read_cpu_times);
    static CpuTemperatureChain chain({platform_hwmon_root(), platform::kIsWindows,
                                      platform::default_runner(), common::steady_seconds});
    SnapshotSources s;
    s.memory = platform::read_memory_status;
    s.cpu_frequency_mhz = read_cpu_frequency_mhz;
    s.battery = read_battery_state;
    s.cpu_percent = [] { return meter.percent(); };
    s.gpu_metrics = inventory::nvidia_metrics;
    s.cpu_temperature = [] { return chain.read(); };
    return s;
  }();
  static const SnapshotSources with_bridge = [] {
    SnapshotSources s = without_bridge;
    s.bridge = get_sensor_snapshot;
    return s;
  }();
  return start_bridge ? with_bridge : without_bridge;
}

std::uint64_t memory_target_bytes(const platform::MemoryStatus& memory, int target_percent,
                                  double reserve_gb) {
  const double fraction = std::clamp(target_percent, 10, 95) / 100.0;
  const auto total = static_cast<std::int64_t>(memory.total_bytes);
  const auto available = static_cast<std::int64_t>(memory.available_bytes);
  const auto desired = static_cast<std::int64_t>(static_cast<double>(total) * fraction);
  const auto reserve = static_cast<std::int64_t>(reserve_gb * kGiB);
  const auto ceiling = std::max<std::int64_t>(
      0, static_cast<std::int64_t>(static_cast<double>(available) * 0.88) - reserve);
  const auto in_use = std::max<std::int64_t>(0, total - available);
  const auto needed = std::max<std::int64_t>(0, desired - in_use);
  return static_cast<std::uint64_t>(std::min(needed, ceiling));
}

}  // namespace detail
}  // namespace orvo::sensors
