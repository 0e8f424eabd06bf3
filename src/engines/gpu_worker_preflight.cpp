// The multi-API pre-flight of the GPU worker, and the Hard Stress step every GPU run shares.
#include <fmt/format.h>

#include <cmath>

#include "common/json.h"
#include "common/numbers.h"
#include "common/text.h"
#include "engines/gpu_worker_wgpu.h"

namespace orvo::engines {
namespace {

using common::Json;

constexpr std::int64_t kPreflightComputeOverhead = 128 * kMiB;
constexpr int kPreflightVramPercent = 20;

// The pool goes back whatever the pre-flight ends with.
class PoolGuard {
 public:
  PoolGuard(WgpuRunDevice& device, VramPool& pool) : device_(device), pool_(pool) {}
  ~PoolGuard() {
    try {
      device_.release_pool(&pool_);
    } catch (...) {
    }
  }
  PoolGuard(const PoolGuard&) = delete;
  PoolGuard& operator=(const PoolGuard&) = delete;

 private:
  WgpuRunDevice& device_;
  VramPool& pool_;
};

}  // namespace

WgpuPreflightOptions preflight_options(const Json& options) {
  WgpuPreflightOptions o;
  o.profile = options.value("profile", o.profile);
  o.graphics_present = common::get_bool(options, "graphics_present").value_or(false);
  o.hard_stress_gpu = common::get_bool(options, "hard_stress_gpu").value_or(false);
  const auto ask = detail::hard_stress_ask(options);
  o.hard_stress_seconds = ask.seconds;
  o.hard_stress_present = ask.present;
  o.hard_stress_scene = ask.scene;
  o.gpu_temp_limit_c = ask.temp_limit_c;
  return o;
}

GpuEngineReport run_wgpu_preflight(const StopTest& stop, const GpuChannel& channel,
                                   std::string_view backend, const WgpuPreflightOptions& options,
                                   const WgpuEngine& engine, const WorkerClock& clock) {
  const std::string key = backend == "dx12" ? "dx12" : "vulkan";
  const std::string label(detail::engine_label(key));
  detail::phase(channel, kPhaseGraphics, fmt::format("Validação {}", label),
                "recursos VRAM + compute + pipeline 3D");
  const auto device =
      engine.open({.device_index = 0, .prefer_vulkan = key == "vulkan", .backend = key});
  const double started = clock.now();

  VramPool pool;
  const PoolGuard guard(*device, pool);
  pool = device->allocate_pool({.adaptive = false,
                                .manual_percent = kPreflightVramPercent,
                                .compute_overhead_bytes = kPreflightComputeOverhead});
  device->compute_load(pool, stop);
  device->restore_hold(pool);
  if (const std::int64_t n = device->verify_hold(pool); n > 0) {
    throw WgpuError(fmt::format("{} erro(s) no hold de recursos {}", n, label));
  }

  GraphicsResult graphics = device->render_check({.frames = options.profile == "quick" ? 30 : 90,
                                                  .width = 1280,
                                                  .height = 720,
                                                  .instances = 128,
                                                  .stop_event = stop});
  std::optional<GraphicsResult> on_screen;
  if (key == "dx12" && options.graphics_present && !stop()) {
    const double seconds = detail::present_seconds(options.profile);
    detail::phase(
        channel, kPhaseGraphics, fmt::format("Stress 3D na tela ({})", label),
        fmt::format("present · ~{}s · observe artefatos", common::format_fixed(seconds, 0)));
    on_screen = engine.present({.seconds = seconds,
                                .width = 1280,
                                .height = 720,
                                .instances = 96,
                                .stop_event = stop,
                                .backend = key});
    graphics["present_suite"] = *on_screen;
  }
  if (key == "dx12" && options.hard_stress_gpu && !stop()) {
    const HardStressResult result =
        detail::hard_stress_step(channel, stop, engine.hard_stress,
                                 {.seconds = options.hard_stress_seconds,
                                  .present = options.hard_stress_present,
                                  .scene = options.hard_stress_scene,
                                  .temp_limit_c = options.gpu_temp_limit_c,
                                  .burn_loops = 128.0,
                                  .backend = key});
    graphics["hard_stress_suite"] = result;
    notify(channel.queue, StatusKind::metric, kGpuSource, detail::hard_stress_done_text(result));
  }

  GpuEngineReport report;
  report.engine = label;
  report.backend = device->backend();
  report.gpu_name = device->gpu_name();
  report.allocated_mb = pool.allocated_mb();
  report.buffer_count = pool.buffer_count();
  report.graphics = graphics;
  report.duration_s = common::round_half_even(clock.now() - started, 3);
  notify_json(channel.queue, StatusKind::gpu_engine_report, kGpuSource, to_json(report));
  notify_json(channel.queue, StatusKind::gpu_graphics, kGpuSource,
              on_screen ? *on_screen : graphics);
  return report;
}

namespace detail {

std::string_view engine_label(std::string_view backend) {
  return backend == "dx12" ? "DX12" : "Vulkan";
}

double present_seconds(std::string_view profile) {
  if (profile == "quick") return 5;
  if (profile == "hunt") return 25;
  if (profile == "burn") return 20;
  return 12;
}

HardStressAsk hard_stress_ask(const Json& options) {
  HardStressAsk ask;
  const auto seconds = common::get_number(options, "hard_stress_seconds");
  if (seconds && std::isfinite(*seconds) && *seconds != 0) ask.seconds = *seconds;
  ask.present = common::get_bool(options, "hard_stress_present").value_or(true);
  if (const auto scene = common::get_string(options, "hard_stress_scene")) ask.scene = *scene;
  const auto limit = common::get_number(options, "gpu_temp_limit_c");
  if (limit && std::isfinite(*limit)) ask.temp_limit_c = *limit;
  return ask;
}

HardStressResult hard_stress_step(const GpuChannel& channel, const StopTest& stop,
                                  const HardStressRunner& run, const HardStressAsk& ask) {
  const double seconds = ask.seconds == 0 ? 600.0 : ask.seconds;
  const std::string minutes = common::format_fixed(seconds / 60.0, 0);
  detail::phase(channel, kPhaseHardStress,
                fmt::format("Hard Stress GPU [{}]", ask.present ? "ABERTO" : "FECHADO"),
                ask.present ? fmt::format("janela com gráfico · ~{} min", minutes)
                            : fmt::format("offscreen + VRAM · ~{} min", minutes));
  HardStressOptions o;
  o.seconds = seconds;
  o.width = 1920;
  o.height = 1080;
  o.burn_loops = ask.burn_loops;
  o.vsync = false;
  o.stop_event = stop;
  o.backend = ask.backend;
  if (ask.temp_limit_c > 0) o.temp_limit_c = ask.temp_limit_c;
  o.present = ask.present;
  o.scene = ask.scene;
  return run ? run(o) : run_hard_stress_gpu(o);
}

std::string hard_stress_done_text(const HardStressResult& result) {
  const auto message = common::get_string(result, "message");
  return message && !message->empty() ? *message : "Hard Stress GPU concluído";
}

}  // namespace detail
}  // namespace orvo::engines
