// The real WebGPU engine behind the GPU worker's runs: one context per device, its pool, scan,
// hold and load, and the 3D runs that open devices of their own.
#include <memory>

#include "engines/gpu_engine_wgpu_scan.h"
#include "engines/gpu_worker_wgpu.h"

namespace orvo::engines {
namespace {

class ContextDevice final : public WgpuRunDevice {
 public:
  explicit ContextDevice(WgpuContext context) : ctx_(std::move(context)) {}
  std::string gpu_name() const override { return ctx_.gpu_name; }
  std::string backend() const override { return ctx_.backend; }
  std::string library() const override { return ctx_.library; }
  VramPool allocate_pool(const PoolOptions& options) override {
    return allocate_wgpu_pool(ctx_, options);
  }
  void release_pool(VramPool* pool) override { release_wgpu_pool(pool); }
  void compute_load(const VramPool& pool, const StopTest& stop) override {
    run_compute_suite_wgpu(ctx_, pool, stop);
  }
  void restore_hold(const VramPool& pool) override { restore_hold_wgpu_pool(ctx_, pool); }
  std::int64_t verify_hold(const VramPool& pool) override {
    return verify_hold_wgpu_pool(ctx_, pool);
  }
  MatsReport scan(const VramPool& pool, const std::vector<VramRegion>& regions,
                  const std::vector<std::string>& keys, const MatsScanOptions& options) override {
    return run_mats_on_wgpu_pool(ctx_, pool, regions, keys, options);
  }
  GraphicsResult render_check(const OffscreenOptions& options) override {
    return run_graphics_suite_wgpu(ctx_, options);
  }

 private:
  WgpuContext ctx_;
};

}  // namespace

WgpuEngine WgpuEngine::real() {
  // The library is looked for at the first call, so a run that never asks for WebGPU never
  // opens it.
  return on_runtime(platform::webgpu);
}

WgpuEngine WgpuEngine::real(const platform::WebGpuRuntime& runtime) {
  return on_runtime([runtime]() -> const platform::WebGpuRuntime& { return runtime; });
}

WgpuEngine WgpuEngine::on_runtime(const std::function<const platform::WebGpuRuntime&()>& runtime) {
  return {
      [runtime](std::string_view backend) {
        return list_wgpu_gpus(runtime(),
                              backend.empty() ? std::nullopt : std::optional(std::string(backend)));
      },
      [runtime](const WgpuContextOptions& o) -> std::unique_ptr<WgpuRunDevice> {
        return std::make_unique<ContextDevice>(create_wgpu_context(runtime(), o));
      },
      [runtime](const PresentOptions& o) {
        return run_graphics_present_suite(runtime(), platform::open_present_window, o);
      },
      [runtime](const HardStressOptions& o) {
        return run_hard_stress_gpu(runtime(), platform::open_present_window, o);
      },
  };
}

}  // namespace orvo::engines
