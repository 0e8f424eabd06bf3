// How long the board classifiers take over 500 sensor rows, the most a busy desktop lists at
// once, measured against the one millisecond the motherboard tab may spend per refresh. Two
// passes: each list classified the way the tab does it (hardware rows for the controller,
// voltages, temperatures, fans merged with their controls), and every classifier on every row,
// the upper bound. Each result line is followed by its share of the budget.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "budget_reporter.h"
#include "sensors/board_sensors.h"

namespace {

using orvo::sensors::SensorRow;

struct Template {
  const char *hardware, *name, *kind;
};

std::vector<SensorRow> rows_from(const std::vector<Template>& templates, std::size_t n,
                                 double base) {
  std::vector<SensorRow> rows;
  rows.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& t = templates[i % templates.size()];
    SensorRow r;
    r.hardware = t.hardware;
    r.name = std::string(t.name) + (i >= templates.size() ? " #" + std::to_string(i) : "");
    if (t.kind) r.hardware_type = t.kind;
    r.value = base + static_cast<double>(i % 40);
    rows.push_back(std::move(r));
  }
  return rows;
}

// One reading of a desktop with a Super I/O chip, a Ryzen CPU, an NVIDIA card and NVMe drives,
// as Windows sources and Linux hwmon chips name them: 500 rows in all.
struct Payload {
  std::vector<SensorRow> hardware =
      rows_from({{"Nuvoton NCT6798D", "Nuvoton NCT6798D", "SuperIO"},
                 {"AMD Ryzen 7 5800X", "AMD Ryzen 7 5800X", "Cpu"},
                 {"NVIDIA GeForce RTX 3060", "NVIDIA GeForce RTX 3060", "GpuNvidia"},
                 {"Samsung SSD 980 PRO", "Samsung SSD 980 PRO", "Storage"},
                 {"nct6775", "nct6775", nullptr}},
                20, 0);
  std::vector<SensorRow> voltages =
      rows_from({{"Nuvoton NCT6798D", "Vcore", "SuperIO"},
                 {"Nuvoton NCT6798D", "+12V", "SuperIO"},
                 {"Nuvoton NCT6798D", "3VSB", "SuperIO"},
                 {"nct6775", "in0", nullptr},
                 {"AMD Ryzen 7 5800X", "CMOS Battery", "Cpu"},
                 {"AMD Ryzen 7 5800X", "Core #1 VID", "Cpu"},
                 {"NVIDIA GeForce RTX 3060", "GPU Core", "GpuNvidia"}},
                120, 1.0);
  std::vector<SensorRow> temperatures =
      rows_from({{"Nuvoton NCT6798D", "System", "SuperIO"},
                 {"Nuvoton NCT6798D", "CPU", "SuperIO"},
                 {"nct6775", "SYSTIN", nullptr},
                 {"acpitz", "temp1", nullptr},
                 {"k10temp", "Tctl", "Cpu"},
                 {"coretemp", "Package id 0", nullptr},
                 {"NVIDIA GeForce RTX 3060", "GPU Hot Spot", "GpuNvidia"},
                 {"Samsung SSD 980 PRO", "Composite", "Storage"}},
                160, 30.0);
  std::vector<SensorRow> fans =
      rows_from({{"Nuvoton NCT6798D", "CPU Fan", "SuperIO"},
                 {"it8728", "Chassis Cooler", nullptr},
                 {"NVIDIA GeForce RTX 3060", "GPU Fan", "GpuNvidia"},
                 {"Embedded Controller", "EC_Fan1", "EmbeddedController"}},
                100, 800.0);
  std::vector<SensorRow> controls =
      rows_from({{"Nuvoton NCT6798D", "CPU Fan", "SuperIO"},
                 {"Nuvoton NCT6798D", "Pump", "SuperIO"},
                 {"nct6775", "pwm2", nullptr},
                 {"NVIDIA GeForce RTX 3060", "GPU Memory", "GpuNvidia"}},
                100, 20.0);

  std::vector<SensorRow> all() const {
    std::vector<SensorRow> out;
    for (const auto* list : {&hardware, &voltages, &temperatures, &fans, &controls}) {
      out.insert(out.end(), list->begin(), list->end());
    }
    return out;
  }
};

void BM_ClassifyListsAsTheTabDoes(benchmark::State& state) {
  const Payload p;
  for (auto _ : state) {
    int board = 0;
    for (const auto& r : p.hardware) board += orvo::sensors::is_board_controller(r);
    for (const auto& r : p.voltages) {
      board += orvo::sensors::is_board_voltage(r) || orvo::sensors::is_cmos_voltage(r);
    }
    for (const auto& r : p.temperatures) board += orvo::sensors::is_board_temperature(r);
    const auto fans = orvo::sensors::merge_fan_rows(p.fans, p.controls);
    benchmark::DoNotOptimize(board);
    benchmark::DoNotOptimize(fans.data());
  }
}
BENCHMARK(BM_ClassifyListsAsTheTabDoes)->Unit(benchmark::kMicrosecond);

void BM_EveryClassifierOnEveryRow(benchmark::State& state) {
  const auto rows = Payload().all();
  for (auto _ : state) {
    int board = 0;
    for (const auto& r : rows) {
      board += orvo::sensors::is_excluded_compute(r);
      board += orvo::sensors::is_board_controller(r);
      board += orvo::sensors::is_board_voltage(r);
      board += orvo::sensors::is_cmos_voltage(r);
      board += orvo::sensors::is_board_temperature(r);
      board += orvo::sensors::is_fan_like(r);
    }
    benchmark::DoNotOptimize(board);
  }
}
BENCHMARK(BM_EveryClassifierOnEveryRow)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  orvo::bench::BudgetReporter reporter("for 500 rows");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
