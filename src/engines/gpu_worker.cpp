#include "engines/gpu_worker.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/text.h"
#include "engines/gpu_options.h"
#include "platform/opencl.h"

namespace orvo::engines {
namespace {

// This build carries no WebGPU engine: every call into it fails as when it cannot start.
constexpr std::string_view kNoWebGpu = "motor WebGPU não incluído nesta versão";

// "DX12" for DirectX 12, "Vulkan" for the rest ("auto" runs on Vulkan).
std::string_view engine_label(std::string_view backend) {
  return backend == "dx12" ? "DX12" : "Vulkan";
}

}  // namespace

using common::Json;

common::Json gpu_worker_args(const GpuWorkerArgs& args) {
  return Json::array({args.device_index, args.vram_percent, args.run_mats_scan, args.options});
}

GpuWorkerArgs parse_gpu_worker_args(const common::Json& args) {
  GpuWorkerArgs out;
  if (!args.is_array()) return out;
  if (args.size() > 0 && args[0].is_number_integer()) {
    // A position far outside the list still means "the last one" (or the first).
    const auto v = args[0].is_number_unsigned()
                       ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                             args[0].get<std::uint64_t>(), std::numeric_limits<int>::max()))
                       : args[0].get<std::int64_t>();
    out.device_index = static_cast<int>(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(),
                                                                 std::numeric_limits<int>::max()));
  }
  if (args.size() > 1 && args[1].is_number()) {
    const double v = args[1].get<double>();
    if (std::isfinite(v)) out.vram_percent = v;
  }
  if (args.size() > 2 && args[2].is_boolean()) out.run_mats_scan = args[2].get<bool>();
  if (args.size() > 3 && args[3].is_object()) out.options = args[3];
  return out;
}

std::vector<std::string> list_opencl_gpus() {
  std::vector<std::string> names;
  try {
    for (const auto& d : platform::list_opencl_devices().devices) {
      names.push_back(common::trim(common::sanitize_utf8(d.name)));
    }
  } catch (...) {
    return {};
  }
  return names;
}

std::vector<std::string> list_gpu_devices(std::string_view backend, const WgpuLister& wgpu) {
  const std::string key = common::to_lower(common::trim(backend));
  auto webgpu = [&](std::string_view which) -> std::vector<std::string> {
    if (!wgpu) return {};
    try {
      return wgpu(which);
    } catch (...) {
      return {};
    }
  };
  std::vector<std::string> names;
  if (key == "dx12" || key == "vulkan") {
    names = webgpu(key);
  } else if (key == "auto") {
    names = webgpu("");
  }
  return names.empty() ? list_opencl_gpus() : names;
}

void gpu_worker(const StopTest& stop, const GpuChannel& channel, const GpuWorkerArgs& args) {
  try {
    Json options = detail::entry_options(args.options, args.vram_percent);
    const std::string backend = options.value("gpu_backend", std::string("opencl"));
    if (backend == "multiapi") {
      for (const std::string_view api : {"dx12", "vulkan"}) {
        if (stop()) return;
        detail::phase(channel, kPhaseGraphics, fmt::format("Validação {}", engine_label(api)),
                      "recursos VRAM + compute + pipeline 3D");
        GpuAlert a{GpuAlertKind::graphics_warn,
                   fmt::format("Pré-voo {} avisou (seguindo OpenCL/MATS): {}",
                               common::to_upper(api), kNoWebGpu)};
        a.engine = std::string(api);
        detail::alert(channel, a);
      }
    } else if (backend == "auto" || backend == "dx12" || backend == "vulkan") {
      // The WebGPU run announces itself before its context fails to start.
      detail::phase(channel, kPhaseInit, fmt::format("Inicializando {}", engine_label(backend)),
                    "wgpu compute + graphics");
      if (backend != "auto") {
        notify(channel.queue, StatusKind::error, kGpuSource,
               fmt::format("falha {}: {}", common::to_upper(backend), kNoWebGpu));
        return;
      }
      options["gpu_backend"] = "vulkan";
      notify(channel.queue, StatusKind::metric, kGpuSource,
             fmt::format("wgpu indisponível ({}) — usando OpenCL", kNoWebGpu));
    }
    run_opencl_worker(stop, channel, options, args.device_index, args.run_mats_scan);
  } catch (const std::exception& e) {
    notify(channel.queue, StatusKind::error, kGpuSource, fmt::format("falha OpenCL: {}", e.what()));
  } catch (...) {
    notify(channel.queue, StatusKind::error, kGpuSource, "falha OpenCL: erro desconhecido");
  }
}

void gpu_worker_entry(WorkerContext& ctx) {
  gpu_worker(ctx.stop, GpuChannel{ctx.queue, ctx.journal}, parse_gpu_worker_args(ctx.args));
}

namespace detail {

common::Json entry_options(const common::Json& options, double vram_percent) {
  Json out = resolve_options(options);
  if (out.value("adaptive_vram", true)) {
    out["manual_vram_percent"] = nullptr;
  } else if (out["manual_vram_percent"].is_null()) {
    const double pct = std::isfinite(vram_percent) ? vram_percent : 70.0;
    out["manual_vram_percent"] = static_cast<int>(std::clamp(pct, 20.0, 85.0));
  }
  return out;
}

std::size_t clamp_device_index(int index, std::size_t count) {
  if (count == 0 || index <= 0) return 0;
  return std::min(static_cast<std::size_t>(index), count - 1);
}

}  // namespace detail
}  // namespace orvo::engines
