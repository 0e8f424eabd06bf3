// The Hard Stress GPU run: one scene drawn as fast as the GPU allows for minutes, in a window the
// operator watches or offscreen into two targets, while extra video memory is held and the GPU's
// temperature, power and memory use are sampled. Runs on the caller's thread; the telemetry is
// read on a thread of its own so a slow reading never holds a frame back. The stop test may be
// set from anywhere.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "engines/gpu_engine_wgpu_present.h"
#include "engines/worker_runtime.h"
#include "inventory/nvidia_metrics.h"
#include "sensors/gpu_sensors.h"
#include "sensors/hardware.h"

namespace orvo::engines {

// The WGSL of kernels/hard_stress_donut.wgsl: the donut scene.
extern const std::string_view HARD_STRESS_WGSL;

// One run's record, keys in their documented order.
using HardStressResult = nlohmann::ordered_json;

struct HardStressOptions {
  double seconds = 600.0;
  int width = 1920;
  int height = 1080;
  double burn_loops = 128.0;
  bool vsync = false;
  StopTest stop_event{};                 // empty: never stopped
  std::optional<std::string> backend{};  // the offscreen context's wanted back-end key
  std::optional<double> temp_limit_c{};  // absent or not above 0: no thermal stop
  bool present = true;                   // a window (ABERTO), else offscreen (FECHADO)
  std::optional<std::string> scene{};    // normalised; "donut" when absent
};

// The run's constants.
struct HardStressLimits {
  double min_seconds = 15, max_seconds = 1200;
  int min_width = 1280, max_width = 2560, min_height = 720, max_height = 1440;
  int offscreen_min_width = 1920, offscreen_min_height = 1080;
  double offscreen_min_burn = 144, pixel_min_burn = 160, tess_min_burn = 150;
  double min_burn = 64, max_burn = 180;
  int tess_divisions = 120;
  int window_pressure_mb = 768, offscreen_pressure_mb = 1024;
  std::int64_t pressure_chunk_bytes = 256LL << 20, pressure_min_bytes = 64LL << 20;
  double telemetry_period_s = 0.5;
  std::size_t title_rate_frames = 60;
  int closed_after_surface_failures = 8;
  double safety_stop_margin_s = 1.0;
  double frame_cap_fps = 240, vsync_frame_cap_fps = 60, refused_frame_cap_fps = 120;
  double clear[4] = {0.01, 0.01, 0.02, 1.0};
  double failed_frame_pause_s = 0.010;
  double completion_min_s = 10, completion_fraction = 0.85;
  std::size_t frame_times_max = 240, frame_times_kept = 120;
  // Frames submitted between two waits for the GPU to finish them.
  int frames_in_flight = 3;
};
inline constexpr HardStressLimits HARD_STRESS = {};

// One GPU reading; each value absent when no source gave it.
struct HardStressTelemetry {
  std::optional<double> temp_c;
  std::optional<double> power_w;
  std::optional<double> vram_percent;
  std::optional<double> vram_used_gb;
  std::optional<double> vram_total_gb;
  std::optional<double> util_percent;
  bool operator==(const HardStressTelemetry&) const = default;
};
using TelemetryProbe = std::function<HardStressTelemetry()>;

// The NVIDIA tool's figures, then the card's own sensors (the kernel's graphics chips on Linux,
// LibreHardwareMonitor's reading on Windows), then the live snapshot, all read without a sensor
// bridge of this process's own (a second bridge would end the main process's sensor helper).
HardStressTelemetry probe_hard_stress_telemetry();

// Blocks for the run length plus set-up. Set-up failures (context, adapter, device, pipeline,
// targets, a window that fails to open once the window facility started) are thrown (WgpuError).
HardStressResult run_hard_stress_gpu(const HardStressOptions& options = {});
// The same with the WebGPU runtime, the window opener and the telemetry given.
HardStressResult run_hard_stress_gpu(const platform::WebGpuRuntime& runtime,
                                     const WindowOpener& open_window,
                                     const HardStressOptions& options,
                                     const TelemetryProbe& probe = probe_hard_stress_telemetry);

namespace detail {

struct HardStressPlan {
  std::string scene;
  std::string scene_label;
  double seconds = 15;
  std::uint32_t width = 1280;
  std::uint32_t height = 720;
  double burn = 64;
};
HardStressPlan plan_hard_stress(const HardStressOptions& options);

HardStressTelemetry probe_hard_stress_telemetry(
    const std::function<inventory::GpuMetrics()>& nvidia,
    const std::function<sensors::Snapshot()>& snapshot,
    const std::function<sensors::GpuSensorReading()>& card = {});

// The run state, changed only on the run's thread.
struct HardStressState {
  std::string scene, scene_label;
  std::uint64_t frames = 0;
  std::uint64_t dropped = 0;
  std::vector<double> frame_ms;
  double start = 0;
  std::optional<double> last_probe;
  std::optional<double> peak_temp_c, last_temp_c, peak_power_w, last_power_w;
  std::optional<double> peak_vram_percent, last_vram_percent, peak_vram_used_gb, last_vram_used_gb;
  std::optional<double> vram_total_gb, peak_util_percent, last_util_percent;
  bool thermal_stop = false;
  std::uint32_t width = 0, height = 0;
  std::size_t vram_pressure_buffers = 0;
  bool user_closed = false;

  // Keeps a frame time: past 240 entries the list is cut to the newest 120.
  void keep_frame_time(double ms);
  // 1000 over the mean of the newest 60 frame times; 0 without any.
  double title_fps() const;
};

void track_peaks(HardStressState& state, const HardStressTelemetry& reading);
// "{temp}°C · {power} W · VRAM ..." from the latest values; "telem N/D" without any.
std::string fmt_metrics(const HardStressState& state);
// 605 s gives "10:05"; never below 0.
std::string fmt_remain(double seconds_left);

// Buffers of up to 256 MiB, halved on failure, until the target is held or the size falls under
// 64 MiB. Each attempt's handle is empty on failure.
std::vector<BufferHandle> alloc_vram_pressure(const BufferFactory& make_buffer, int target_mb);

struct HardStressEnd {
  std::string display_mode;  // "aberto" or "fechado"
  std::string backend;
  std::string gpu_name;
  double seconds = 0;
  double burn = 0;
  bool vsync = false;
  bool present = false;
  bool stopped = false;
  std::optional<double> temp_limit_c;
  bool window_closed = false;
  double now = 0;
};
std::string result_message(const std::string& display_mode, const HardStressState& state,
                           double elapsed, double seconds, bool stopped, bool window_closed,
                           std::optional<double> temp_limit_c);
HardStressResult finalize_result(const HardStressState& state, const HardStressEnd& end);
// The offscreen record turned into the window mode's fallback.
void mark_fallback(HardStressResult& result, const std::string& error);

// Reads the telemetry on its own thread every period; the frame loop takes the latest reading
// without waiting. Stops and joins when dropped.
class TelemetrySampler {
 public:
  TelemetrySampler(TelemetryProbe probe, double period_s);
  ~TelemetrySampler();
  TelemetrySampler(const TelemetrySampler&) = delete;
  TelemetrySampler& operator=(const TelemetrySampler&) = delete;
  // The newest reading and how many readings were taken so far (0: none yet).
  std::pair<HardStressTelemetry, std::uint64_t> latest() const;

 private:
  void loop();
  TelemetryProbe probe_;
  double period_s_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool quit_ = false;
  HardStressTelemetry latest_;
  std::uint64_t count_ = 0;
  std::thread thread_;
};

// What the frame loop does with the telemetry: every 0.5 s (the first frame always) the latest
// reading updates the peaks; true when the limit is reached.
bool telemetry_due_and_hot(HardStressState& state, double now, const TelemetrySampler& sampler,
                           std::optional<double> temp_limit_c);

// The offscreen frame loop over its steps, so a fake clock and device can drive it.
struct ClosedLoopSteps {
  common::MonotonicClock clock;
  std::function<bool(double elapsed_s)> frame;  // false (or a throw): the frame failed
  std::function<void(double seconds)> sleep;
};
// Until the stop test, the run length from state.start or the temperature limit.
void run_closed_loop(HardStressState& state, double seconds, const StopTest& stop,
                     std::optional<double> temp_limit_c, const TelemetrySampler& sampler,
                     const ClosedLoopSteps& steps);

}  // namespace detail
}  // namespace orvo::engines
