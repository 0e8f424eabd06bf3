#include "sensors/hardware.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "testing/fake_nvidia_smi_tables.h"

namespace orvo::sensors {
namespace {

using detail::BatteryState;
using detail::SnapshotSources;
using detail::TemperatureReading;

constexpr std::uint64_t kGiB = 1073741824ull;

// Every source of one read_snapshot, set by the test.
struct Fakes {
  std::optional<platform::MemoryStatus> memory = platform::MemoryStatus{16 * kGiB, 12 * kGiB};
  std::optional<double> frequency = 2400.0;
  std::optional<BatteryState> battery;
  inventory::GpuMetrics gpu;
  TemperatureReading temperature;
  std::optional<SensorSnapshot> bridge;  // nullopt: no bridge
  bool bridge_throws = false;

  SnapshotSources sources() const {
    SnapshotSources s;
    s.memory = [this] { return memory; };
    s.cpu_frequency_mhz = [this] { return frequency; };
    s.battery = [this] { return battery; };
    s.cpu_percent = [] { return 12.5; };
    s.gpu_metrics = [this] { return gpu; };
    s.cpu_temperature = [this] { return temperature; };
    if (bridge || bridge_throws) {
      s.bridge = [this] {
        if (bridge_throws) throw std::runtime_error("bridge failed");
        return *bridge;
      };
    }
    return s;
  }
  Snapshot read() const { return detail::read_snapshot(sources()); }
};

SensorSnapshot fresh_bridge() {
  SensorSnapshot b;
  b.available = true;
  b.age = 1.0;
  b.source = "LibreHardwareMonitor (embutido)";
  return b;
}

SensorSnapshot stale_bridge() {
  SensorSnapshot b = fresh_bridge();
  b.available = false;
  b.age = 25.0;
  b.error = std::string(bridge_text::kAdminTimeout);
  return b;
}

TEST(ReadSnapshot, TheBridgeTemperatureReplacesTheChainsUnlessItIsStale) {
  const TemperatureReading acpi48{48.0, "ACPI"};
  struct Case {
    const char* what;
    SensorSnapshot bridge;
    std::optional<double> package, core;
    TemperatureReading chain;
    TemperatureReading expected;
  };
  SensorSnapshot unlabelled = fresh_bridge();
  unlabelled.source = "";
  const Case cases[] = {
      {"package 62 over ACPI 48",
       fresh_bridge(),
       62.0,
       std::nullopt,
       acpi48,
       {62.0, "LibreHardwareMonitor (embutido)"}},
      {"no package, hottest core 70",
       fresh_bridge(),
       std::nullopt,
       70.0,
       {},
       {70.0, "LibreHardwareMonitor (embutido)"}},
      {"a bridge without a label",
       unlabelled,
       60.0,
       std::nullopt,
       acpi48,
       {60.0, "LibreHardwareMonitor (embutido)"}},
      {"an implausible value keeps the chain's", fresh_bridge(), 130.0, std::nullopt, acpi48,
       acpi48},
      {"the bounds are plausible",
       fresh_bridge(),
       125.0,
       std::nullopt,
       acpi48,
       {125.0, "LibreHardwareMonitor (embutido)"}},
      {"a stale reading without a chain value still counts",
       stale_bridge(),
       62.0,
       std::nullopt,
       {},
       {62.0, "LibreHardwareMonitor (embutido)"}},
      {"a stale reading never hides a fresh chain value", stale_bridge(), 62.0, std::nullopt,
       acpi48, acpi48},
      {"neither", fresh_bridge(), std::nullopt, std::nullopt, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fakes f;
    f.bridge = c.bridge;
    f.bridge->cpu_package_temperature_c = c.package;
    f.bridge->cpu_max_core_temperature_c = c.core;
    f.temperature = c.chain;
    const auto s = f.read();
    EXPECT_EQ(s.cpu_temperature_c, c.expected.value);
    EXPECT_EQ(s.cpu_temperature_source, c.expected.source);
  }
}

TEST(ReadSnapshot, AStaleBridgeStillSuppliesClockPowerAndFan) {
  Fakes f;
  f.bridge = stale_bridge();
  f.bridge->cpu_average_clock_mhz = 3600.0;
  f.bridge->cpu_package_power_w = 65.0;
  f.bridge->fans = {SensorRow{.name = "CPU Fan", .rpm = 1300.0}};
  const auto s = f.read();
  EXPECT_EQ(s.cpu_frequency_mhz, 3600.0);
  EXPECT_EQ(s.cpu_package_power_w, 65.0);
  EXPECT_EQ(s.cpu_fan_rpm, 1300.0);
}

TEST(ReadSnapshot, CpuClock) {
  struct Case {
    const char* what;
    std::optional<double> platform;
    std::optional<double> bridge_average;
    bool with_bridge;
    double expected;
  };
  const Case cases[] = {
      {"the platform's", 2400.0, std::nullopt, false, 2400.0},
      {"the bridge's average wins", 2400.0, 3650.5, true, 3650.5},
      {"a bridge average of 0 does not", 2400.0, 0.0, true, 2400.0},
      {"neither: 0", std::nullopt, std::nullopt, true, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fakes f;
    f.frequency = c.platform;
    if (c.with_bridge) {
      f.bridge = fresh_bridge();
      f.bridge->cpu_average_clock_mhz = c.bridge_average;
    }
    EXPECT_EQ(f.read().cpu_frequency_mhz, c.expected);
  }
}

TEST(ReadSnapshot, CpuFanFromTheBridgesFanRows) {
  struct Case {
    const char* what;
    std::vector<SensorRow> rows;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {"a stopped CPU fan gives way to the fastest",
       {SensorRow{.name = "CPU Fan", .rpm = 0.0}, SensorRow{.name = "System Fan", .rpm = 1500.0}},
       1500.0},
      {"the CPU's fan before a faster one",
       {SensorRow{.name = "GPU Fan", .rpm = 2000.0}, SensorRow{.name = "CPU Fan", .rpm = 1800.0}},
       1800.0},
      {"a value without rpm", {SensorRow{.name = "Fan #1", .value = 900.0}}, 900.0},
      {"a duty cycle is no speed",
       {SensorRow{.name = "CPU Fan", .value = 45.0, .rpm = 45.0, .unit = "%"},
        SensorRow{.name = "System Fan", .rpm = 1100.0}},
       1100.0},
      {"duty cycles only", {SensorRow{.name = "cpu fan", .rpm = 60.0, .unit = "%"}}, std::nullopt},
      {"no rows", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fakes f;
    f.bridge = fresh_bridge();
    f.bridge->fans = c.rows;
    EXPECT_EQ(f.read().cpu_fan_rpm, c.expected);
  }
}

TEST(ReadSnapshot, WithoutNvidiaDataTheGpuComesFromTheBridge) {
  Fakes f;
  f.bridge = fresh_bridge();
  f.bridge->gpu_temperature_c = 55.0;
  f.bridge->gpu_load_percent = 30.0;
  const auto s = f.read();
  EXPECT_EQ(s.gpu_percent, 30.0);
  EXPECT_EQ(s.gpu_temperature_c, 55.0);
  EXPECT_EQ(s.gpu_name, std::nullopt);
  EXPECT_EQ(s.gpu_memory_percent, std::nullopt);
  EXPECT_EQ(s.gpu_power_w, std::nullopt);
  EXPECT_EQ(s.gpu_telemetry_source, "LibreHardwareMonitor (embutido)");

  // A bridge without GPU values leaves every GPU field absent.
  f.bridge = fresh_bridge();
  EXPECT_EQ(f.read().gpu_telemetry_source, std::nullopt);
}

TEST(ReadSnapshot, NvidiaWithoutClocksTakesTheBridgesClock) {
  orvo::testing::FakeSmi smi("example_gtx1650_p8.csv");
  smi.reject({"clocks.current.graphics", "clocks.gr", "clocks.current.memory", "clocks.mem"});
  Fakes f;
  f.gpu = inventory::detail::nvidia_metrics_uncached();
  ASSERT_FALSE(f.gpu.empty());
  ASSERT_EQ(f.gpu.clock_mhz, std::nullopt);
  f.bridge = fresh_bridge();
  f.bridge->gpu_clock_mhz = 1800.0;
  f.bridge->gpu_temperature_c = 70.0;
  const auto s = f.read();
  EXPECT_EQ(s.gpu_clock_mhz, 1800.0);
  EXPECT_EQ(s.gpu_memory_clock_mhz, std::nullopt);
  EXPECT_EQ(s.gpu_name, "NVIDIA GeForce GTX 1650");
  EXPECT_EQ(s.gpu_temperature_c, 45.0);
  EXPECT_EQ(s.gpu_percent, 7.0);
  EXPECT_DOUBLE_EQ(*s.gpu_memory_percent, 7.6171875);
  EXPECT_EQ(s.gpu_perf_state, "P8");
  // The recorded idle mask is no throttling.
  EXPECT_EQ(s.gpu_throttle_reasons, std::nullopt);
  EXPECT_EQ(s.gpu_telemetry_source, "nvidia-smi");
}

TEST(ReadSnapshot, AnNvidiaCardTheToolCannotReachIsCarriedAsAFailure) {
  Fakes f;
  f.gpu.telemetry_source = "nvidia-smi";
  f.gpu.gpu_failure = "Unable to determine the device handle for GPU 0000:0B:00.0: Unknown Error";
  const auto s = f.read();
  EXPECT_EQ(s.gpu_failure, f.gpu.gpu_failure);
  EXPECT_EQ(s.gpu_telemetry_source, "nvidia-smi");
  EXPECT_EQ(s.gpu_temperature_c, std::nullopt);
}

TEST(ReadSnapshot, AFailingBridgeLeavesThePlatformAndChainValues) {
  Fakes f;
  f.bridge_throws = true;
  f.temperature = {52.0, "ACPI"};
  const auto s = f.read();
  EXPECT_EQ(s.cpu_temperature_c, 52.0);
  EXPECT_EQ(s.cpu_temperature_source, "ACPI");
  EXPECT_EQ(s.cpu_frequency_mhz, 2400.0);
  EXPECT_EQ(s.cpu_package_power_w, std::nullopt);
  EXPECT_EQ(s.memory_total_gb, 16.0);
}

TEST(ReadSnapshot, MemoryAndBattery) {
  Fakes f;
  auto s = f.read();
  EXPECT_EQ(s.memory_total_gb, 16.0);
  EXPECT_EQ(s.memory_used_gb, 4.0);
  EXPECT_EQ(s.memory_percent, 25.0);
  EXPECT_EQ(s.battery_percent, std::nullopt);
  EXPECT_EQ(s.on_ac_power, std::nullopt);
  EXPECT_EQ(s.cpu_percent, 12.5);

  f.battery = BatteryState{98.0, false};
  f.memory.reset();
  s = f.read();
  EXPECT_EQ(s.battery_percent, 98.0);
  EXPECT_EQ(s.on_ac_power, false);
  EXPECT_EQ(s.memory_total_gb, 0.0);
  EXPECT_EQ(s.memory_percent, 0.0);
}

TEST(ReadSnapshot, JsonFieldsInOrderAbsentAsNull) {
  Fakes f;
  f.temperature = {47.5, "Linux hwmon"};
  const auto j = to_json(f.read());
  EXPECT_EQ(common::dump(j),
            R"({"cpu_percent": 12.5, "cpu_frequency_mhz": 2400.0, "cpu_temperature_c": 47.5, )"
            R"("cpu_temperature_source": "Linux hwmon", "memory_percent": 25.0, )"
            R"("memory_used_gb": 4.0, "memory_total_gb": 16.0, "battery_percent": null, )"
            R"("on_ac_power": null, "cpu_package_power_w": null, "cpu_fan_rpm": null, )"
            R"("gpu_name": null, "gpu_percent": null, "gpu_temperature_c": null, )"
            R"("gpu_memory_percent": null, "gpu_memory_used_gb": null, )"
            R"("gpu_memory_total_gb": null, "gpu_power_w": null, "gpu_clock_mhz": null, )"
            R"("gpu_memory_clock_mhz": null, "gpu_throttle_reasons": null, )"
            R"("gpu_perf_state": null, "gpu_telemetry_source": null, "gpu_failure": null})");
}

TEST(ReadSnapshot, AWarmReadStartsNoProgram) {
  orvo::testing::FakeSmi smi;
  std::atomic<int> smi_queries{0};
  inventory::NvidiaMetricsCache gpu_cache(common::steady_seconds, [&] {
    ++smi_queries;
    return inventory::detail::nvidia_metrics_uncached();
  });
  std::atomic<int> runs{0};
  detail::CpuTemperatureChain chain(
      {std::nullopt, true,
       [&](const std::vector<std::string>&, const platform::RunOptions&) {
         ++runs;
         platform::RunResult r;
         r.status = platform::RunResult::Status::exited;
         r.exit_code = 0;
         r.out = "52\r\n";
         return r;
       },
       common::steady_seconds});
  std::atomic<int> bridge_reads{0};
  const Fakes fakes;  // the sources point into it
  SnapshotSources src = fakes.sources();
  src.gpu_metrics = [&] { return gpu_cache.get(); };
  src.cpu_temperature = [&] { return chain.read(); };
  src.bridge = [&] {
    ++bridge_reads;
    return fresh_bridge();
  };

  const auto cold = detail::read_snapshot(src);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(smi_queries, 1);
  const auto processes_after_cold = smi.queries().size();
  EXPECT_GE(processes_after_cold, 1u);

  const auto warm = detail::read_snapshot(src);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(smi_queries, 1);
  EXPECT_EQ(smi.queries().size(), processes_after_cold);
  EXPECT_EQ(bridge_reads, 2);  // the bridge is asked every time, without a program
  EXPECT_EQ(warm.cpu_temperature_c, 52.0);
  EXPECT_EQ(warm.cpu_temperature_source, "LibreHardwareMonitor");
  EXPECT_EQ(warm.gpu_name, cold.gpu_name);
}

TEST(MemoryTargetBytes, ClampedTargetsReserveAndCeiling) {
  struct Case {
    const char* what;
    std::uint64_t total, available;
    int percent;
    double reserve_gb;
    std::uint64_t expected;
  };
  const Case cases[] = {
      // desired 13.6 GiB, needed 9.6 GiB, ceiling 12 × 0.88 − 1.5 = 9.06 GiB
      {"the ceiling", 16 * kGiB, 12 * kGiB, 85, 1.5,
       static_cast<std::uint64_t>(12 * kGiB * 0.88) - static_cast<std::uint64_t>(1.5 * kGiB)},
      {"what is needed", 16 * kGiB, 12 * kGiB, 40, 1.5,
       static_cast<std::uint64_t>(16 * kGiB * 0.40) - 4 * kGiB},
      {"5 % is 10 %", 16 * kGiB, 15 * kGiB, 5, 0.0,
       static_cast<std::uint64_t>(16 * kGiB * 0.10) - 1 * kGiB},
      {"99 % is 95 %", 16 * kGiB, 4 * kGiB, 99, 0.0,
       static_cast<std::uint64_t>(16 * kGiB * 0.95) - 12 * kGiB},
      {"use already past the target", 16 * kGiB, 2 * kGiB, 85, 1.5, 0},
      {"a reserve above the ceiling", 8 * kGiB, 1 * kGiB, 95, 1.5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(detail::memory_target_bytes({c.total, c.available}, c.percent, c.reserve_gb),
              c.expected);
  }
}

TEST(CpuLoadMeter, LoadSinceThePreviousReading) {
  std::vector<std::optional<detail::CpuTimes>> readings = {
      detail::CpuTimes{1000, 800}, detail::CpuTimes{1100, 850},
      detail::CpuTimes{1100, 850}, std::nullopt,
      detail::CpuTimes{1300, 870}, detail::CpuTimes{1250, 860}};
  std::size_t i = 0;
  detail::CpuLoadMeter meter([&] { return readings.at(i++); });
  EXPECT_EQ(meter.percent(), 0.0);   // the first reading of a process
  EXPECT_EQ(meter.percent(), 50.0);  // 50 busy of 100
  EXPECT_EQ(meter.percent(), 0.0);   // no time passed
  EXPECT_EQ(meter.percent(), 0.0);   // unreadable
  EXPECT_EQ(meter.percent(), 90.0);  // since the last reading that could be read
  EXPECT_EQ(meter.percent(), 0.0);   // counters that went back
}

// The process's meter primed at start measures the load from then, so the first snapshot of a
// busy process does not read 0 %.
TEST(CpuLoadMeter, APrimedMeterShowsTheLoadInItsFirstSnapshot) {
  prime_cpu_load();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  volatile double x = 1;
  while (std::chrono::steady_clock::now() < until) x = x * 1.0000001 + 1e-9;
  EXPECT_GT(read_snapshot({.start_bridge = false}).cpu_percent, 0.0);
}

}  // namespace
}  // namespace orvo::sensors
