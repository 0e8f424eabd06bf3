// The WebGPU run of the GPU worker: pool, compute load, 3D checks and Hard Stress, first scan
// cycle, then the sustained load with the pool held and verified until the stop, and the closing
// messages. Shares the OpenCL run's messages where the two agree.
#include "engines/gpu_worker_wgpu.h"

#include <fmt/format.h>

#include <cmath>
#include <new>
#include <utility>

#include "common/json.h"
#include "common/numbers.h"
#include "common/text.h"
#include "engines/gpu_worker_schedule.h"
#include "inventory/gpu_bus_width.h"

namespace orvo::engines {
namespace {

using common::Json;

// Handed to the pool as compute overhead on the first allocation and again on a periodic
// re-allocation, since both go through allocate().
constexpr std::int64_t kRunComputeOverhead = 64 * kMiB;
// The bus table is asked with a fixed size so its size-bound rows never match: an unlisted GPU
// counts as 384-bit, which gives twelve regions.
constexpr double kBusTableVramMb = 16384.0;

// A failed check with continue_on_error off: its alert was the run's last message.
struct EarlyEnd {};

// The fallback applies whenever get_bool yields no value for the key.
bool flag(const Json& o, const char* key, bool fallback) {
  return common::get_bool(o, key).value_or(fallback);
}
// Zero and negative values mean there is no figure to show, so 70 prints as "70" and 0 as a dash.
std::string degrees(std::int64_t v) { return v > 0 ? std::to_string(v) : "—"; }
std::string whole(double v) { return common::format_fixed(v, 0); }

// One worker run, used once: run() walks the phases in order and release() gives the pool back.
// The two are separate so that the caller can release after a normal end, an EarlyEnd or a failure
// alike. The channel, options and engine are kept by reference and must outlive the object, while
// the stop test and the clock are copies.
class WgpuRun {
 public:
  WgpuRun(const StopTest& stop, const GpuChannel& ch, const Json& options, bool run_scan,
          const WgpuEngine& engine, const WorkerClock& clock)
      : run_scan_(run_scan), stop_(stop), ch_(ch), opts_(options), engine_(engine), clock_(clock) {
    // requested_ keeps the wish in lower case and goes to the on-screen check and Hard Stress,
    // which open their own devices; native_ is what this run's device uses. "DX12" gives dx12 for
    // both, while "auto" stays "auto" in requested_ and becomes "vulkan" in native_.
    requested_ = common::to_lower(opts_.value("gpu_backend", std::string("vulkan")));
    native_ = requested_ == "dx12" ? "dx12" : "vulkan";
    label_ = std::string(detail::engine_label(native_));
    profile_ = opts_.value("profile", std::string("complete"));
  }

  void run(int device_index) {
    // Sent before the device is opened, so a back-end that fails to open has already told which
    // one was being tried.
    detail::phase(ch_, kPhaseInit, fmt::format("Inicializando {}", label_),
                  "wgpu compute + graphics");
    device_ = engine_.open(
        {.device_index = device_index, .prefer_vulkan = native_ == "vulkan", .backend = native_});
    name_ = device_->gpu_name();
    backend_ = device_->backend();
    // Which library and adapter the run is on, for whoever reads the log of a machine that has
    // more than one of each.
    if (const std::string library = device_->library(); !library.empty()) {
      metric(fmt::format("WebGPU: {} · adaptador {} ({})", library, name_, backend_));
    }
    bus_width_ = inventory::estimate_bus_width(name_, kBusTableVramMb);
    // Must be filled before the first query below; the sustained phase dereferences it without a
    // check.
    telemetry_.emplace(name_, std::nullopt);
    detail::send_telemetry(ch_, "before", query_nvidia_telemetry(*telemetry_));

    detail::phase(ch_, kPhaseAlloc, "Alocando recursos VRAM", label_ + " · " + backend_);
    allocate();
    VramAllocation first = allocation_record(pool_);
    first.gpu_backend = backend_key();
    notify_json(ch_.queue, StatusKind::gpu_allocation, kGpuSource, to_json(first));
    notify(ch_.queue, StatusKind::ready, kGpuSource,
           fmt::format("{} · {}/{} · pool {} MB / meta {} MB · {} buf · {} faixas", name_, label_,
                       backend_, pool_.allocated_mb(), pool_.target_mb(), pool_.buffer_count(),
                       regions_.size()));

    // Leaving compute out also leaves out the 3D checks and Hard Stress, because graphics_checks()
    // depends on the same flag. The stop is tested again between the two, as the compute load may
    // have been cut short by it.
    const bool skip_compute = flag(opts_, "skip_compute", false) || profile_ == "vram";
    if (!skip_compute && !stop_()) {
      detail::phase(ch_, kPhaseCompute, fmt::format("Suite compute {}", label_), backend_);
      device_->compute_load(pool_, stop_);
    }
    if (!skip_compute && !stop_()) graphics_checks();

    // Needed even when no scan is to run: the load phase and the schedule read scan_, and
    // continue_on_error decides how later faults end. It also starts the clock that the scan
    // reports' elapsed time is counted from, so the compute and 3D phases are not part of it.
    read_scan_settings();
    if (run_scan_ && !stop_()) {
      cycle_ = 1;
      // Leaving by exception skips the closing telemetry and allocation messages, which keeps the
      // alert last.
      if (!run_cycle(cycle_)) throw EarlyEnd{};
    }
    device_->restore_hold(pool_);
    load_phase(scan_.soak ? fmt::format("{} · meta {}°C · limite {}°C", label_,
                                        degrees(scan_.target_c), degrees(scan_.limit_c))
                          : label_ + " · " + backend_);
    sustained_phase();

    // Comes after sustained_phase(), which stores the peak temperature when its loop ends; both
    // closing messages carry it.
    detail::send_telemetry(ch_, "after", query_nvidia_telemetry(*telemetry_), peak_c_);
    VramAllocation last = allocation_record(pool_);
    last.peak_temp_c = peak_c_;
    last.gpu_backend = backend_key();
    notify_json(ch_.queue, StatusKind::gpu_allocation, kGpuSource, to_json(last));
  }

  // Swallows what the device throws, because it is noexcept and also runs inside the caller's
  // exception handler, where the first failure has to survive. device_ is null when opening it
  // failed.
  void release() noexcept {
    try {
      if (device_) device_->release_pool(&pool_);
    } catch (...) {
    }
  }

 private:
  void metric(const std::string& text) { notify(ch_.queue, StatusKind::metric, kGpuSource, text); }
  std::string backend_key() const { return native_ + "/" + backend_; }

  // Builds the pool and the regions cut from it together; regions_ describes this very pool, so
  // neither may be renewed without the other.
  void allocate() {
    PoolOptions o;
    o.adaptive = flag(opts_, "adaptive_vram", true);
    if (!o.adaptive) {
      // Read just when adaptive sizing is off: adaptive_vram false with manual_vram_percent 20
      // gives manual_percent 20. Without a number the default of PoolOptions stands.
      if (const auto pct = common::get_int(opts_, "manual_vram_percent")) {
        o.manual_percent = static_cast<int>(*pct);
      }
    }
    o.compute_overhead_bytes = kRunComputeOverhead;
    o.notify = [this](const std::string& note) { metric(note); };
    pool_ = device_->allocate_pool(o);
    regions_ = regions_for_pool(pool_, bus_width_);
  }

  void graphics_checks() {
    detail::phase(ch_, kPhaseGraphics, fmt::format("Stress 3D {}", label_),
                  "vertex + fragment + texturas + depth + render target");
    // The offscreen result is the base record; the on-screen and Hard Stress results are nested
    // into it, so the three checks end in a single gpu_graphics message.
    GraphicsResult graphics = device_->render_check({.frames = profile_ == "quick" ? 30 : 90,
                                                     .width = 1280,
                                                     .height = 720,
                                                     .instances = 128,
                                                     .stop_event = stop_});
    if (flag(opts_, "graphics_present", false) && !stop_()) {
      const double seconds = detail::present_seconds(profile_);
      detail::phase(ch_, kPhaseGraphics, fmt::format("Stress 3D na tela ({})", label_),
                    fmt::format("present · ~{}s", whole(seconds)));
      graphics["present_suite"] = engine_.present({.seconds = seconds,
                                                   .width = 1280,
                                                   .height = 720,
                                                   .instances = 96,
                                                   .stop_event = stop_,
                                                   .backend = requested_});
    }
    if (flag(opts_, "hard_stress_gpu", false) && !stop_()) {
      detail::HardStressAsk ask = detail::hard_stress_ask(opts_);
      // Overrides the default loop count by profile: 96 for "quick", 128 for the others.
      ask.burn_loops = profile_ == "quick" ? 96.0 : 128.0;
      ask.backend = requested_;
      HardStressResult result = detail::hard_stress_step(ch_, stop_, engine_.hard_stress, ask);
      // The text is taken before the result is moved into the graphics record on the next line.
      metric(detail::hard_stress_done_text(result));
      graphics["hard_stress_suite"] = std::move(result);
    }
    notify_json(ch_.queue, StatusKind::gpu_graphics, kGpuSource, graphics);
  }

  void read_scan_settings() {
    scan_ = detail::scan_settings(opts_);
    started_ = clock_.now();
  }

  // One scan cycle; false when it found errors and the run must not go on.
  bool run_cycle(int n) {
    detail::phase(ch_, kPhaseMats, fmt::format("MATS {} ciclo {}", label_, n),
                  fmt::format("{} padrões · {}", scan_.patterns.size(), backend_), n);
    MatsScanOptions o;
    o.coverage_percent = scan_.coverage;
    o.cycle = n;
    o.stop_event = stop_;
    o.profile = profile_;
    o.gpu_name = name_;
    o.bus_width = bus_width_;
    // Mixes the cycle number into the seed so that cycles differ yet can be repeated: seed 3 gives
    // 3 ^ 1 = 2 in cycle 1 and 3 ^ 2 = 1 in cycle 2.
    o.seed = scan_.seed ^ static_cast<std::uint32_t>(n);
    // An injected fault is confined to cycle 1, so later cycles report what the memory really
    // does.
    o.inject_fault = scan_.inject_fault && n == 1;
    MatsReport report = device_->scan(pool_, regions_, scan_.patterns, o);
    notify_json(ch_.queue, StatusKind::mats_report, kGpuSource,
                to_json(to_payload(report, clock_.now() - started_)));
    // Set before the error check, so it holds a value whenever this method returns; the sustained
    // phase dereferences it after a periodic cycle.
    last_cycle_end_ = clock_.now();
    const std::int64_t total = report.total_errors();
    if (total == 0) return true;
    GpuAlert a{GpuAlertKind::mats_errors, fmt::format("MATS {} detectou {} erros", label_, total)};
    a.total_errors = total;
    a.cycle = n;
    detail::alert(ch_, a);
    return scan_.continue_on_error;
  }

  // The load phase that follows the first cycle and every periodic one; it also tells the main
  // window that no scan is running any more.
  void load_phase(const std::string& detail) {
    if (scan_.soak) {
      detail::phase(ch_, kPhaseSoak, "Soak VRAM quente", detail);
    } else {
      detail::phase(ch_, kPhaseStress, "Compute + hold VRAM", detail);
    }
  }

  // For a fault found in the sustained phase: the alert goes out first, then EarlyEnd unwinds to
  // run_wgpu_worker() if the run may not go on.
  void alert_and_maybe_end(GpuAlertKind kind, std::string message,
                           std::optional<std::int64_t> total = {}) {
    GpuAlert a{kind, std::move(message)};
    a.total_errors = total;
    detail::alert(ch_, a);
    if (!scan_.continue_on_error) throw EarlyEnd{};
  }

  // Each round handles temperature, then a due scan cycle, then a due soak check, then the pulse,
  // and reaches the load pass if none of them used up the round. A `continue` goes back to the
  // stop test, so pauses and rests are taken in short sleeps that a stop can end.
  void sustained_phase() {
    const double now0 = clock_.now();
    // The scan interval counts from the end of the first cycle, or from now when no cycle has run.
    SustainedSchedule s(scan_.sustained(run_scan_), now0, last_cycle_end_.value_or(now0));
    while (!stop_()) {
      if (s.temperature_due(clock_.now())) {
        const auto temp = detail::read_gpu_temp_c(*telemetry_);
        const ThermalStep t = s.on_temperature(clock_.now(), temp);
        if (t.pause_started) {
          GpuAlert a{GpuAlertKind::thermal_pause,
                     fmt::format("GPU {}°C ≥ {}°C — pausa térmica", whole(*temp), scan_.limit_c)};
          a.temp_c = *temp;
          detail::alert(ch_, a);
          detail::phase(ch_, kPhasePulse, "Pausa térmica",
                        fmt::format("{}°C · sem BSOD", whole(*temp)));
        }
        // At the limit the round ends here, so no scan, soak check or load is started while the
        // GPU is hot.
        if (t.at_limit) {
          clock_.sleep(kThermalPauseSleepS);
          continue;
        }
      }
      if (s.cycle_due(clock_.now()) && !stop_()) {
        periodic_cycle();
        // Uses the time at which the scan ended, not the later moment after the hold was restored.
        s.cycle_ended(*last_cycle_end_);
      }
      if (s.soak_due(clock_.now())) {
        std::int64_t n = 0;
        try {
          device_->restore_hold(pool_);
          n = device_->verify_hold(pool_);
        } catch (const std::exception& e) {
          // Rethrown as it is, so that run_wgpu_worker() still recognises the type and reports an
          // allocation failure.
          if (detail::is_memory_error(e)) throw;
          // Marked done on the failing path too; otherwise the check would still be due in the
          // next round and be tried again at once.
          s.soak_done(clock_.now());
          device_fault(e.what());
          continue;
        }
        s.soak_done(clock_.now());
        if (n > 0) {
          alert_and_maybe_end(GpuAlertKind::vram_soak,
                              fmt::format("Soak VRAM ({}): {} erros", label_, n), n);
        } else {
          detail::phase(ch_, kPhaseSoak, "Soak rewrite OK",
                        fmt::format("{} · {} MB", label_, pool_.allocated_mb()));
        }
      }
      // A switch of the pulse takes the whole round: into rest it sleeps first, into load the next
      // round begins the work.
      if (const auto sw = s.pulse_switch(clock_.now())) {
        if (sw->resting) clock_.sleep(kRestSleepS);
        continue;
      }
      if (s.resting()) {
        clock_.sleep(kRestSleepS);
        continue;
      }
      load_pass();
      if (s.progress_due(clock_.now())) {
        metric(fmt::format("{} {} MB · {} passes · compute+hold", label_, pool_.allocated_mb(),
                           passes_));
      }
      if (s.telemetry_due(clock_.now())) {
        detail::send_telemetry(ch_, "during", query_nvidia_telemetry(*telemetry_));
      }
    }
    peak_c_ = s.peak_temp_c();
  }

  // The hold is written again after the compute load and then verified, so the count covers errors
  // against freshly written content. A pass that threw is not counted in passes_; one with errors
  // is, if the run goes on.
  void load_pass() {
    std::int64_t n = 0;
    try {
      device_->compute_load(pool_, stop_);
      device_->restore_hold(pool_);
      n = device_->verify_hold(pool_);
    } catch (const std::exception& e) {
      // Running out of memory is the run's own failure, reported as such.
      if (detail::is_memory_error(e)) throw;
      device_fault(e.what());
      return;
    }
    if (n > 0) {
      GpuAlert a{GpuAlertKind::vram_hold, fmt::format("VRAM instável ({}): {} erros", label_, n)};
      detail::alert(ch_, a);
      if (!scan_.continue_on_error) throw EarlyEnd{};
    }
    ++passes_;
  }

  // A device that failed under the load (a lost device, a refused submit): the alert, then the
  // end of the run unless it is to go on. A lost device fails every later pass the same way, so
  // each text is told once and the load rests between tries instead of spinning.
  void device_fault(const std::string& error) {
    std::string text = fmt::format("compute sob soak ({}): {}", label_, error);
    // Compared with the last text told, which a good pass does not clear: the same error in three
    // passes in a row gives one alert.
    if (text != last_fault_) {
      detail::alert(ch_, GpuAlert{GpuAlertKind::compute, text});
      last_fault_ = std::move(text);
    }
    if (!scan_.continue_on_error) throw EarlyEnd{};
    clock_.sleep(kRestSleepS);
  }

  void periodic_cycle() {
    if (scan_.realloc) {
      // The old pool goes before the new one is asked for, so the two never need to fit in memory
      // together.
      device_->release_pool(&pool_);
      allocate();
      notify_json(ch_.queue, StatusKind::gpu_allocation, kGpuSource,
                  to_json(allocation_record(pool_)));
    }
    // Numbering continues from the first scan; when that was left out, the count starts at 0 and
    // the first periodic cycle is number 1.
    ++cycle_;
    if (!run_cycle(cycle_)) throw EarlyEnd{};
    device_->restore_hold(pool_);
    load_phase(fmt::format("após ciclo {}", cycle_));
  }

  bool run_scan_;
  StopTest stop_;
  const GpuChannel& ch_;
  const Json& opts_;
  const WgpuEngine& engine_;
  WorkerClock clock_;

  std::string requested_, native_, label_, profile_;
  std::unique_ptr<WgpuRunDevice> device_;
  std::string name_, backend_;
  int bus_width_ = 0;
  std::optional<TelemetryDevice> telemetry_;
  VramPool pool_;
  std::vector<VramRegion> regions_;

  detail::ScanSettings scan_;
  double started_ = 0;
  // Empty until a scan cycle has ended.
  std::optional<double> last_cycle_end_;
  int cycle_ = 0;
  std::int64_t passes_ = 0;
  std::string last_fault_;
  std::optional<double> peak_c_;
};

}  // namespace

bool run_wgpu_worker(const StopTest& stop, const GpuChannel& channel, const Json& options,
                     int device_index, bool run_mats_scan, const WgpuEngine& engine,
                     const WorkerClock& clock) {
  WgpuRun run(stop, channel, options, run_mats_scan, engine, clock);
  try {
    run.run(device_index);
  } catch (const EarlyEnd&) {
  } catch (const std::exception& e) {
    // Releases before the error is passed on or reported. After a memory error the release below
    // runs as well, so release_pool must accept an empty pool and one it has already released.
    run.release();
    if (!detail::is_memory_error(e)) throw;
    notify(channel.queue, StatusKind::error, kGpuSource,
           fmt::format("falha de alocação VRAM wgpu: {}", e.what()));
  }
  run.release();
  return true;
}

namespace detail {

// Pointer casts give null on a mismatch instead of throwing, and types derived from either one
// match too.
bool is_memory_error(const std::exception& e) {
  return dynamic_cast<const VramOutOfMemory*>(&e) != nullptr ||
         dynamic_cast<const std::bad_alloc*>(&e) != nullptr;
}

}  // namespace detail
}  // namespace orvo::engines
