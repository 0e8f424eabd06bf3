// The run rules of the dashboard tick and the records it writes, kept free of the window so the
// tables can run on plain values: the thermal streak, the end of the duration, the end of the
// workers, the per-tick sample and the GPU worker's restart budget. No Qt, no clock.
#pragma once

#include <optional>
#include <string>

#include "common/json.h"
#include "inventory/battery.h"
#include "inventory/power_adapter.h"
#include "runtime/usb_runtime.h"
#include "sensors/hardware.h"
#include "sensors/throttling.h"
#include "verdict/run_records.h"

namespace orvo::window {

// Whole minutes (at least two digits), a colon, whole seconds (two digits).
std::string mmss(double seconds);

// The status chip's clock and the hint beside it. Past the set duration a GPU phase that the
// duration does not end (the VRAM hold or scan, the Hard Stress) is named with the time it says
// it has left ("resta 3.2 min" in its detail), never a clock standing at "00:00 resta".
struct ChipClock {
  std::string clock;
  std::string hint;
};
struct ChipPhase {
  std::string label;   // as the GPU worker names its phase ("Hold VRAM claro")
  std::string detail;  // its last detail ("all-1s · resta 3.2 min")
};
ChipClock chip_clock(double elapsed_s, double duration_s, const std::optional<ChipPhase>& phase);

// What the tracking knows of the run at one tick.
struct TrackInput {
  double elapsed_s = 0;
  int duration_s = 0;
  bool stopping = false;
  bool completo = false;
  std::optional<double> cpu_temp_c;
  std::optional<double> gpu_temp_c;
  int temp_limit_c = 90;
  int gpu_temp_limit_c = 85;
  // The GPU side.
  bool gpu_test_active = false;
  bool hard_stress_phase = false;
  bool hold_phase = false;
  bool gpu_worker_alive = false;
  // The workers.
  int workers = 0;
  int workers_alive = 0;
  bool workers_ready = false;
  // Every worker of a memory run ended cleanly after its pass limit.
  bool ram_passes_done = false;
  // The GPU evidence read by the end-of-worker rule.
  bool scan_recorded = false;  // at least one VRAM scan cycle
  bool scan_clean = false;     // ... and none with errors
  double allocated_mb = 0;
  bool driver_reset_confirmed = false;
};

// What one tick's rules ask for.
struct TrackOutcome {
  std::optional<std::string> error;  // a run error text to record
  std::optional<std::string> stop;   // a stop to request with this reason
  // The GPU worker ended while other workers still run: ask for its restart first.
  bool restart_gpu = false;
};

// Worker ends are only looked for this long after the start.
inline constexpr double kEarlyEndGraceS = 2.0;

// Applies the thermal, duration and worker-end rules in order; `streak` is the run's thermal
// streak, updated here.
TrackOutcome apply_run_rules(const TrackInput& in, int& streak);

// The end-of-worker texts the verdict reads by their wording.
inline constexpr std::string_view UNEXPECTED_END = "processos encerraram inesperadamente";
inline constexpr std::string_view DURATION_DONE = "Duração concluída";
inline constexpr std::string_view RAM_PASSES_DONE = "Passes de RAM concluídos";
inline constexpr std::string_view GPU_LOST_UNDER_LOAD =
    "worker GPU encerrado sob carga (possível TDR)";
inline constexpr std::string_view GPU_RESTARTS_SPENT =
    "processo GPU encerrado e esgotaram-se as retomadas";

// Everything one tick's sample is made of.
struct SampleInput {
  double elapsed_s = 0;
  const sensors::Snapshot* snapshot = nullptr;
  const inventory::BatteryLive* battery = nullptr;
  const inventory::AdapterStatus* adapter = nullptr;
  const sensors::ThrottleState* throttle = nullptr;
  const verdict::StorageDevice* drive = nullptr;
  std::optional<int> completo_stage{};  // 0..3
};

// One `RunSample`: every key, in order, absent values as null.
common::Json run_sample(const SampleInput& in);

// The live loop's cadence for a boot profile: the sampler's pause in seconds and the dashboard
// tick's delay in milliseconds, during a run or between runs.
double sampler_pause_s(const runtime::BootProfile& profile, bool running);
int dashboard_delay_ms(const runtime::BootProfile& profile, bool running);

// One restart's timeline entry; `local_time` is the wall clock's "HH:MM:SS".
verdict::TdrTimelineEntry tdr_entry(std::string local_time, std::string reason, int resume,
                                    int budget, std::optional<double> elapsed_s);

}  // namespace orvo::window
