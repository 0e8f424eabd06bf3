// The GPU worker: the child process that tests one GPU for the length of a run (VRAM pool,
// compute checks, VRAM scan cycles, clear hold, then sustained compute load with the pool held
// and verified) and reports every step as "GPU" status messages (their records are in
// engines/records/gpu_messages.h). Also the NVIDIA telemetry of the device under test and the GPU
// name lists the main window shows.
// Everything in the worker runs on its one thread; the name lists may be called from any thread.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "engines/gpu_worker_schedule.h"
#include "engines/mats_report.h"
#include "engines/records/gpu_messages.h"
#include "engines/stress_workers.h"
#include "engines/worker_runtime.h"

namespace orvo::engines {

inline constexpr std::string_view kGpuWorkerKind = "gpu";
inline constexpr std::string_view kGpuSource = "GPU";

// ---- messages -----------------------------------------------------------------------------

// Phase keys, as the GPU panel's phase bar names them.
inline constexpr std::string_view kPhaseInit = "init";
inline constexpr std::string_view kPhaseAlloc = "alloc";
inline constexpr std::string_view kPhaseCompute = "compute";
inline constexpr std::string_view kPhaseGraphics = "graphics";
inline constexpr std::string_view kPhaseHardStress = "hard_stress";
inline constexpr std::string_view kPhaseMats = "mats";
inline constexpr std::string_view kPhaseHold = "hold";
inline constexpr std::string_view kPhaseSoak = "soak";
inline constexpr std::string_view kPhaseStress = "stress";
inline constexpr std::string_view kPhasePulse = "pulse";

// ---- NVIDIA telemetry -------------------------------------------------------------------------

inline constexpr std::string_view kTelemetryToolMissing = "nvidia-smi não encontrado";
inline constexpr std::string_view kTelemetryToolFailed = "nvidia-smi indisponível ou falhou";
inline constexpr std::string_view kTelemetryGpuLost = "GPU inacessível pelo driver";

// A tool cell as a value: the tool's "not available" markers and empty cells give null, a number
// with a decimal point a float, whole digits an integer, anything else stays text.
TelemetryValue parse_telemetry_value(std::string_view cell);

// The GPU under test as the tool should see it. The tool's index for it is looked up once (same
// name and, when known, same PCI bus), so another card's figures are never read for it; without
// a sure match the tool gives no telemetry for this device.
class TelemetryDevice {
 public:
  TelemetryDevice(std::string name, std::optional<unsigned> pci_bus)
      : name_(std::move(name)), pci_bus_(pci_bus) {}
  const std::string& name() const { return name_; }
  std::optional<unsigned> pci_bus() const { return pci_bus_; }

 private:
  friend GpuTelemetry query_nvidia_telemetry(TelemetryDevice& device);
  std::string name_;
  std::optional<unsigned> pci_bus_;
  bool looked_up_ = false;
  std::optional<int> tool_index_;
};

// One telemetry record of the device, from at most 2.5 s per tool call. A driver that refuses a
// field of the combined query is asked again field group by field group, temperature first.
// Never throws.
GpuTelemetry query_nvidia_telemetry(TelemetryDevice& device);

// ---- GPU name lists ---------------------------------------------------------------------------

// Trimmed names of the devices the worker indexes, platforms in the runtime's order and devices
// in each platform's; empty on any failure.
std::vector<std::string> list_opencl_gpus();

// Adapter names of a WebGPU back-end ("dx12", "vulkan"; empty for every back-end). May throw.
using WgpuLister = std::function<std::vector<std::string>(std::string_view backend)>;

// The GPU names for a back-end key: the WebGPU adapters for "dx12", "vulkan" and "auto" (every
// back-end), in the order and under the texts the WebGPU context picks them by index; the OpenCL
// names when there are none, and for every other key. Without a lister the WebGPU engine's own.
std::vector<std::string> list_gpu_devices(std::string_view backend = "opencl",
                                          const WgpuLister& wgpu = {});

// ---- the worker -------------------------------------------------------------------------------

// The positional arguments after the stop event and the queue.
struct GpuWorkerArgs {
  int device_index = 0;
  double vram_percent = 70.0;
  bool run_mats_scan = true;
  common::Json options = nullptr;  // GpuOptions as the main window built it, or null
};
common::Json gpu_worker_args(const GpuWorkerArgs& args);
// Tolerant: a missing or mistyped value keeps its default.
GpuWorkerArgs parse_gpu_worker_args(const common::Json& args);

// The worker's own way of sending: its status queue and its crash-journal writer.
struct GpuChannel {
  StatusSink& queue;
  JournalFn journal;  // empty: no journal
};

// Time as the worker's timers see it; tests run the timers on a fake clock.
struct WorkerClock {
  std::function<double()> now;        // monotonic seconds
  std::function<void(double)> sleep;  // seconds
  static WorkerClock real();
};

// The Hard Stress GPU run (engines/gpu_engine_wgpu_hard_stress.h) as the worker calls it.
struct HardStressOptions;
using HardStressRunner = std::function<common::Json(const HardStressOptions&)>;

// The OpenCL run: everything after the options are resolved. Sends every message itself and
// never throws. Without a Hard Stress runner the real one runs.
void run_opencl_worker(const StopTest& stop, const GpuChannel& channel, const common::Json& options,
                       int device_index, bool run_mats_scan,
                       const WorkerClock& clock = WorkerClock::real(),
                       const HardStressRunner& hard_stress = {});

// The process entry: resolves the options, chooses the engine ("opencl", "auto", "dx12",
// "vulkan", "multiapi") and runs it.
void gpu_worker(const StopTest& stop, const GpuChannel& channel, const GpuWorkerArgs& args);
// The same on the given WebGPU engine and clock.
struct WgpuEngine;
void gpu_worker(const StopTest& stop, const GpuChannel& channel, const GpuWorkerArgs& args,
                const WgpuEngine& engine, const WorkerClock& clock);
// The same on a worker process's context (engines/worker_kinds.h).
void gpu_worker_entry(WorkerContext& ctx);

namespace detail {

// One gpu_phase message, and its crash-journal line "GPU: label · detail".
void phase(const GpuChannel& channel, std::string_view key, std::string_view label,
           std::string_view detail = {}, std::optional<int> round = std::nullopt);
// One gpu_alert message.
void alert(const GpuChannel& channel, const GpuAlert& alert);
// One gpu_telemetry message: when, the record's keys, and peak_temp_c when given.
void send_telemetry(const GpuChannel& channel, std::string_view when, const GpuTelemetry& t,
                    std::optional<double> peak_temp_c = std::nullopt);

// The device's temperature from one telemetry query; absent when unsupported or not a number.
std::optional<double> read_gpu_temp_c(TelemetryDevice& device);

// The options the entry hands on: resolved, with the VRAM percent setting applied when the
// sizing is manual.
common::Json entry_options(const common::Json& options, double vram_percent);

// The error text of a failed run: running out of memory is told apart from other failures.
std::string failure_text(const std::exception& e);

// The scan and load settings both GPU runs take from the worker's options.
struct ScanSettings {
  std::vector<std::string> patterns;  // "solid" and "checker" when none is given
  double interval_s = 0, coverage = 100, pulse_on_s = 0, pulse_off_s = 0, soak_period_s = 0;
  bool pulsing = false, soak = false, continue_on_error = false, realloc = false;
  bool inject_fault = false;
  std::int64_t limit_c = 0, target_c = 0;
  std::uint32_t seed = 0;

  // The sustained load's schedule; `periodic_cycles` when the VRAM scan repeats during it.
  SustainedSettings sustained(bool periodic_cycles) const;
};
ScanSettings scan_settings(const common::Json& options);

// The listed device a requested index stands for: below 0 the first, past the end the last.
std::size_t clamp_device_index(int index, std::size_t count);

}  // namespace detail
}  // namespace orvo::engines
