// How long a warm read_snapshot() takes on this machine: the platform counters, the cached GPU
// metrics, the temperature chain and a copy of the sensor bridge's latest reading, measured
// against the one millisecond budget of a sampler tick. The first call (bridge start, first
// queries) is made before timing; the GPU metrics are refreshed every 2 s as in the program, so
// a machine with the NVIDIA tool includes its share. Each result line is followed by its share
// of the budget.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "../budget_reporter.h"
#include "sensors/hardware.h"

namespace {

void BM_WarmReadSnapshot(benchmark::State& state) {
  const orvo::sensors::SnapshotOptions options{.start_bridge = state.range(0) != 0};
  orvo::sensors::read_snapshot(options);
  // Lets the bridge store its first reading, so the copy of a real one is measured.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (auto _ : state) {
    auto s = orvo::sensors::read_snapshot(options);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_WarmReadSnapshot)->Arg(1)->ArgName("bridge")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WarmReadSnapshot)->Arg(0)->ArgName("bridge")->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const auto first = orvo::sensors::read_snapshot();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto bridge = orvo::sensors::get_sensor_snapshot();
  std::printf(
      "this machine: clock %.0f MHz, CPU temperature %s, bridge source \"%s\" (%s), "
      "NVIDIA data %s\n",
      first.cpu_frequency_mhz,
      first.cpu_temperature_source ? first.cpu_temperature_source->c_str() : "none",
      bridge.source.c_str(), bridge.available ? "available" : "no reading",
      first.gpu_telemetry_source ? "yes" : "no");
  orvo::bench::BudgetReporter reporter("per read");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
