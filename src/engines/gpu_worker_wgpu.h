// The GPU worker's WebGPU side: the whole GPU test on a DirectX 12 or Vulkan adapter, and the
// short multi-API pre-flight that validates both before the OpenCL run. Both run on the worker's
// one thread and reach the WebGPU engine through WgpuEngine, so a test can put a stand-in device
// behind it; the stop test may be set from anywhere.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "engines/gpu_engine_scan.h"
#include "engines/gpu_engine_wgpu.h"
#include "engines/gpu_engine_wgpu_graphics.h"
#include "engines/gpu_engine_wgpu_hard_stress.h"
#include "engines/gpu_engine_wgpu_present.h"
#include "engines/gpu_topology.h"
#include "engines/gpu_worker.h"
#include "engines/mats_report.h"
#include "engines/records/gpu_engine_report.h"

namespace orvo::engines {

// One opened WebGPU device with the work the GPU worker asks of it. Throws as the engine does:
// VramOutOfMemory for a pool that cannot be had, WgpuError for the rest.
class WgpuRunDevice {
 public:
  virtual ~WgpuRunDevice() = default;
  virtual std::string gpu_name() const = 0;
  virtual std::string backend() const = 0;  // as the implementation names it ("Vulkan", "D3D12")
  // The WebGPU library file behind the device; empty when there is none to name.
  virtual std::string library() const { return {}; }
  virtual VramPool allocate_pool(const PoolOptions& options) = 0;
  virtual void release_pool(VramPool* pool) = 0;
  virtual void compute_load(const VramPool& pool, const StopTest& stop) = 0;
  virtual void restore_hold(const VramPool& pool) = 0;
  virtual std::int64_t verify_hold(const VramPool& pool) = 0;
  virtual MatsReport scan(const VramPool& pool, const std::vector<VramRegion>& regions,
                          const std::vector<std::string>& keys, const MatsScanOptions& options) = 0;
  virtual GraphicsResult render_check(const OffscreenOptions& options) = 0;
};

// The WebGPU engine's entries: the adapter list, a device for the worker, and the two 3D runs
// that open their own.
struct WgpuEngine {
  WgpuLister list;  // "" for every back-end
  std::function<std::unique_ptr<WgpuRunDevice>(const WgpuContextOptions&)> open;
  std::function<GraphicsResult(const PresentOptions&)> present;
  HardStressRunner hard_stress;
  static WgpuEngine real();
  // The same on a runtime already loaded (or one that failed to load).
  static WgpuEngine real(const platform::WebGpuRuntime& runtime);

 private:
  static WgpuEngine on_runtime(const std::function<const platform::WebGpuRuntime&()>& runtime);
};

// The WebGPU run for the options' gpu_backend ("dx12"; anything else runs on Vulkan). True once
// the run is over, also after its own early ends and after a memory error it reported; any other
// failure is thrown for the entry to report.
bool run_wgpu_worker(const StopTest& stop, const GpuChannel& channel, const common::Json& options,
                     int device_index, bool run_mats_scan, const WgpuEngine& engine,
                     const WorkerClock& clock = WorkerClock::real());

struct WgpuPreflightOptions {
  std::string profile = "complete";
  bool graphics_present = false;
  bool hard_stress_gpu = false;
  double hard_stress_seconds = 600.0;
  bool hard_stress_present = true;
  std::string hard_stress_scene = "donut";
  double gpu_temp_limit_c = 0.0;
};
// The pre-flight's settings from resolved run options.
WgpuPreflightOptions preflight_options(const common::Json& options);

// Validates one back-end ("dx12" or "vulkan") with a small pool, the compute load, a hold check
// and the offscreen 3D check (on DirectX 12 also the on-screen check and Hard Stress when asked),
// sends the report and gives it back. Throws on any failure; leaves nothing allocated.
GpuEngineReport run_wgpu_preflight(const StopTest& stop, const GpuChannel& channel,
                                   std::string_view backend, const WgpuPreflightOptions& options,
                                   const WgpuEngine& engine,
                                   const WorkerClock& clock = WorkerClock::real());

namespace detail {

// "DX12" for DirectX 12, "Vulkan" for the rest.
std::string_view engine_label(std::string_view backend);
// Seconds of the on-screen check for a profile.
double present_seconds(std::string_view profile);

// What one Hard Stress step asks for.
struct HardStressAsk {
  double seconds = 600.0;  // 0 counts as 600
  bool present = true;
  std::string scene = "donut";
  double temp_limit_c = 0.0;  // 0: no thermal stop
  double burn_loops = 128.0;
  std::string backend = "auto";
};
HardStressAsk hard_stress_ask(const common::Json& options);
// The Hard Stress phase and the run; what the run throws is passed on.
HardStressResult hard_stress_step(const GpuChannel& channel, const StopTest& stop,
                                  const HardStressRunner& run, const HardStressAsk& ask);
// The line that follows a Hard Stress run: its own message, else a plain "done".
std::string hard_stress_done_text(const HardStressResult& result);

// The operator picks a GPU from the list of every back-end, but "auto" runs on Vulkan, whose
// adapters the context counts on their own: the position of the picked GPU's Vulkan adapter in
// the Vulkan list; the index as it is when the GPU has none there or the lists are empty.
int auto_device_index(const std::vector<std::string>& every, const std::vector<std::string>& vulkan,
                      int index);

// Running out of memory, as the WebGPU pool and the host report it.
bool is_memory_error(const std::exception& e);

}  // namespace detail
}  // namespace orvo::engines
