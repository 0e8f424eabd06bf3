/*
 * Carries a GPU run from its JSON arguments to an engine, and builds the GPU name lists whose
 * positions those arguments refer to. The entry parses the arguments, entry_options settles the
 * VRAM sizing, and the resolved "gpu_backend" then picks the path. WebGPU steps run inside
 * failure_of, so a throw becomes text that the worker reports before it ends or goes on to the
 * OpenCL run. The stop test, channel and clock are passed down through every path, and this code
 * keeps no state between calls.
 */
#include "engines/gpu_worker.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/text.h"
#include "engines/gpu_engine_wgpu.h"
#include "engines/gpu_options.h"
#include "engines/gpu_worker_wgpu.h"
#include "platform/opencl.h"

namespace orvo::engines {
namespace {

// Runs a WebGPU step and gives its error text, nothing when it went through: a WebGPU failure
// is told and the worker goes on or ends in order, whatever the step threw.
template <typename Step>
std::optional<std::string> failure_of(Step&& step) {
  try {
    step();
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    // Something that is not a std::exception still gives a text, because an empty result means
    // success to the callers.
    return std::string("erro desconhecido");
  }
}

}  // namespace

using common::Json;

// The order is the contract with parse_gpu_worker_args, which reads index, percent, scan flag and
// options back by position 0 to 3.
common::Json gpu_worker_args(const GpuWorkerArgs& args) {
  return Json::array({args.device_index, args.vram_percent, args.run_mats_scan, args.options});
}

GpuWorkerArgs parse_gpu_worker_args(const common::Json& args) {
  GpuWorkerArgs out;
  if (!args.is_array()) return out;
  // Unsigned values are capped before the cast to signed: 18446744073709551615 cast directly would
  // be -1 and pick the first device, while the cap gives 2147483647, which picks the last.
  if (args.size() > 0 && args[0].is_number_integer()) {
    // A position far outside the list still means "the last one" (or the first).
    const auto v = args[0].is_number_unsigned()
                       ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                             args[0].get<std::uint64_t>(), std::numeric_limits<int>::max()))
                       : args[0].get<std::int64_t>();
    // A plain cast could wrap into a valid position, -4294967295 becoming 1; clamping keeps it
    // negative, so it still means the first device.
    out.device_index = static_cast<int>(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(),
                                                                 std::numeric_limits<int>::max()));
  }
  // Whole numbers and decimals both count. Only infinities and NaN are refused here; the 20 to 85
  // range is applied later, in entry_options.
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
    // A failure halfway drops the names already collected, so a caller sees the whole list or
    // none.
    return {};
  }
  return names;
}

// The key is trimmed and lowercased first, so " Vulkan " counts as "vulkan". A lister that throws
// gives an empty list, which leads to the OpenCL names just as finding no adapter does.
std::vector<std::string> list_gpu_devices(std::string_view backend, const WgpuLister& wgpu) {
  const std::string key = common::to_lower(common::trim(backend));
  auto webgpu = [&](std::string_view which) -> std::vector<std::string> {
    try {
      if (!wgpu) {
        return list_wgpu_gpus(which.empty() ? std::nullopt
                                            : std::optional<std::string>(std::string(which)));
      }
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
  gpu_worker(stop, channel, args, WgpuEngine::real(), WorkerClock::real());
}

void gpu_worker(const StopTest& stop, const GpuChannel& channel, const GpuWorkerArgs& args,
                const WgpuEngine& engine, const WorkerClock& clock) {
  Json options;
  std::string backend;
  // Bad options end the run here with an error status, before any engine has started.
  try {
    options = detail::entry_options(args.options, args.vram_percent);
    backend = options.value("gpu_backend", std::string("opencl"));
  } catch (const std::exception& e) {
    notify(channel.queue, StatusKind::error, kGpuSource, fmt::format("falha OpenCL: {}", e.what()));
    return;
  }
  if (backend == "multiapi") {
    const WgpuPreflightOptions preflight = preflight_options(options);
    // Each API has its own failure_of, so a failed dx12 pre-flight still lets vulkan run, and
    // neither keeps the OpenCL run below from starting. A stop seen between them ends the worker
    // at once.
    for (const std::string_view api : {"dx12", "vulkan"}) {
      if (stop()) return;
      const auto error =
          failure_of([&] { run_wgpu_preflight(stop, channel, api, preflight, engine, clock); });
      if (error) {
        GpuAlert a{GpuAlertKind::graphics_warn,
                   fmt::format("Pré-voo {} avisou (seguindo OpenCL/MATS): {}",
                               common::to_upper(api), *error)};
        a.engine = std::string(api);
        detail::alert(channel, a);
      }
    }
  } else if (backend == "auto" || backend == "dx12" || backend == "vulkan") {
    const auto error = failure_of([&] {
      int device_index = args.device_index;
      // "auto" runs on Vulkan, but its index counts in the list of every back-end, so it is
      // translated to a position in the Vulkan list. Only the options change; backend stays
      // "auto", which the failure handling below relies on to fall back. The listing is inside the
      // step, so its errors lead to the fallback too.
      if (backend == "auto") {
        options["gpu_backend"] = "vulkan";
        if (engine.list) {
          device_index =
              detail::auto_device_index(engine.list(""), engine.list("vulkan"), device_index);
        }
      }
      run_wgpu_worker(stop, channel, options, device_index, args.run_mats_scan, engine, clock);
    });
    if (!error) {
      notify(channel.queue, StatusKind::stopped, kGpuSource, "finalizado");
      return;
    }
    // An API that was asked for by name ends with an error instead of being replaced silently by
    // OpenCL; only "auto" goes on.
    if (backend != "auto") {
      notify(channel.queue, StatusKind::error, kGpuSource,
             fmt::format("falha {}: {}", common::to_upper(backend), *error));
      return;
    }
    notify(channel.queue, StatusKind::metric, kGpuSource,
           fmt::format("wgpu indisponível ({}) — usando OpenCL", *error));
  }
  // Reached by "opencl", by "multiapi" after its pre-flights, by "auto" after a WebGPU failure,
  // and by any key not handled above.
  run_opencl_worker(stop, channel, options, args.device_index, args.run_mats_scan, clock,
                    engine.hard_stress);
}

void gpu_worker_entry(WorkerContext& ctx) {
  gpu_worker(ctx.stop, GpuChannel{ctx.queue, ctx.journal}, parse_gpu_worker_args(ctx.args));
}

namespace detail {

// Adaptive sizing clears the manual percent, so null means adaptive to later readers. In manual
// mode a percent already in the options wins; otherwise vram_percent is clamped to 20 to 85 and
// truncated: 72.9 gives 72 and 95 gives 85. NaN has to be replaced by 70 before the clamp, which
// would let it through to the integer cast.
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

// Finds the GPU picked in the full list by its name in the Vulkan list. With "A [x]", "B [x]", "A
// [y]", "B [y]" and index 3 the name is "B", which is position 1 in a Vulkan list of "A [y]", "B
// [y]". The first equal name wins, and without a match or with an empty list the index comes back
// unchanged.
int auto_device_index(const std::vector<std::string>& every, const std::vector<std::string>& vulkan,
                      int index) {
  if (every.empty() || vulkan.empty()) return index;
  // An entry is "{name} [{label}]": the GPU is the text before the last " [".
  const auto gpu = [](const std::string& entry) { return entry.substr(0, entry.rfind(" [")); };
  const std::string picked = gpu(every[clamp_device_index(index, every.size())]);
  for (std::size_t i = 0; i < vulkan.size(); ++i) {
    if (gpu(vulkan[i]) == picked) return static_cast<int>(i);
  }
  return index;
}

std::size_t clamp_device_index(int index, std::size_t count) {
  // Negative values must leave before the cast to size_t, which would make them huge and pick the
  // last device. An empty list also gives 0, so callers check for emptiness before indexing. With
  // 4 devices, index 9 gives 3.
  if (count == 0 || index <= 0) return 0;
  return std::min(static_cast<std::size_t>(index), count - 1);
}

}  // namespace detail
}  // namespace orvo::engines
