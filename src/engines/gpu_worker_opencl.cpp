// The OpenCL run of the GPU worker: pool, compute checks, first scan cycle, clear hold, then the
// sustained phase until the stop, and the closing messages.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <new>
#include <thread>

#include "common/clock.h"
#include "common/numbers.h"
#include "common/text.h"
#include "engines/gpu_engine.h"
#include "engines/gpu_options.h"
#include "engines/gpu_topology.h"
#include "engines/gpu_vram_pool.h"
#include "engines/gpu_worker.h"
#include "engines/gpu_worker_schedule.h"
#include "engines/gpu_worker_wgpu.h"
#include "inventory/gpu_bus_width.h"
#include "platform/opencl.h"

namespace orvo::engines {
namespace {

using common::Json;

// make_pool adds this to the bytes of the compute buffer and passes the sum to the pool's sizing,
// so the stress load is counted beside the pool.
constexpr std::int64_t kComputeOverheadExtra = 64 * kMiB;
constexpr std::size_t kMinComputeVectors = 524288;
// A vector is four floats, 16 bytes. 8 units give 8 × 65536 = 524288 vectors, just the minimum (8
// MiB), so smaller devices are raised to it; 46 units give 3014656.
constexpr std::size_t kComputeVectorsPerUnit = 65536;

// A failed check with continue_on_error off: its alert was the worker's last message.
struct EarlyEnd {};

// A key for which get_bool finds no value takes the fallback, so a missing option is never an
// error.
bool flag(const Json& o, const char* key, bool fallback) {
  return common::get_bool(o, key).value_or(fallback);
}
// The compute suite's alert kinds that prove a fault; any other kind is a remark.
bool is_compute_failure(GpuAlertKind kind) {
  return kind == GpuAlertKind::compute_fail || kind == GpuAlertKind::pcie_fail ||
         kind == GpuAlertKind::compute_nan;
}
// A limit or target as the texts print it: whole degrees, "—" when off.
std::string degrees(std::int64_t v) { return v > 0 ? std::to_string(v) : "—"; }

// One object serves one run: the caller calls run() once and, when it throws, release(). Stop
// test, clock and runner are copied in, while channel and options are kept by reference and must
// outlive the object.
class OpenClRun {
 public:
  OpenClRun(const StopTest& stop, const GpuChannel& ch, const Json& options, bool run_scan,
            const WorkerClock& clock, const HardStressRunner& hard_stress)
      : run_scan_(run_scan),
        stop_(stop),
        ch_(ch),
        opts_(options),
        clock_(clock),
        hard_stress_(hard_stress) {}

  // Steps 3 to 19 for the chosen device; throws on a failure, EarlyEnd after a failed check.
  void run(const platform::OpenClDevice& device) {
    // Has to come first: it sets up the telemetry device, context, queue and program that the
    // later steps use.
    open_device(device);
    telemetry("before");
    allocate_first_pool();
    // The vram profile skips the compute checks even if skip_compute is given as false. The same
    // value also rules out Hard Stress.
    const bool skip_compute =
        flag(opts_, "skip_compute", false) || opts_.value("profile", "") == "vram";
    if (!skip_compute && !stop_()) compute_suite();
    if (!skip_compute && flag(opts_, "hard_stress_gpu", false) && !stop_()) hard_stress();
    // Comes after the compute checks and Hard Stress because it also takes the start time from
    // which the scan reports count their elapsed time.
    read_scan_settings();
    if (run_scan_ && !stop_()) {
      // Set before the scan so that the seed and the reports carry 1; periodic cycles then go on
      // from 2. Without a first scan it stays 0, and the closing record says so.
      cycle_ = 1;
      if (!run_one_mats(cycle_)) throw EarlyEnd{};
    }
    // A stop skips the hold but not the two steps after it: the sustained loop then ends at its
    // first test, and the closing messages are still sent.
    if (hold_s_ >= kMinimumClearHoldS && !stop_()) clear_hold();
    sustained_phase();
    closing();
  }

  // Called while an exception is being handled, so a failure to free the pool is swallowed here
  // and cannot replace the error to be reported.
  void release() noexcept {
    try {
      release_pool(&pool_);
    } catch (...) {
    }
  }

 private:
  void metric(const std::string& text) { notify(ch_.queue, StatusKind::metric, kGpuSource, text); }
  void alert(GpuAlertKind kind, std::string message, std::optional<std::int64_t> total = {}) {
    GpuAlert a{kind, std::move(message)};
    a.total_errors = total;
    detail::alert(ch_, a);
  }
  // Names the load phase in messages that return to it after a pause, a rest or a cycle.
  std::string load_label() const { return scan_.soak ? "soak" : "stress"; }

  // A card the driver says is gone is a PCIe fault that ends the run, whatever phase it is in.
  void telemetry(std::string_view when, std::optional<double> peak_c = {}) {
    const GpuTelemetry t = query_nvidia_telemetry(*telemetry_);
    // The reading goes out before the failure is looked at, so the log holds the last telemetry
    // ahead of the fault alert.
    detail::send_telemetry(ch_, when, t, peak_c);
    if (t.gpu_failure) {
      alert(GpuAlertKind::pcie_fail,
            fmt::format("GPU inacessível durante o teste: {}", *t.gpu_failure));
      throw EarlyEnd{};
    }
  }

  void open_device(const platform::OpenClDevice& d) {
    device_ = d.device;
    // Cleaned once here, because the same name goes on to the telemetry lookup, the bus width
    // estimate, the scan options and the ready text.
    name_ = common::trim(common::sanitize_utf8(d.name));
    const auto info = read_device_memory(cl_api(), device_);
    telemetry_.emplace(name_, info.pci_bus);
    bus_width_ =
        inventory::estimate_bus_width(name_, static_cast<double>(d.global_mem_bytes) / kMiB);

    context_ = create_context(device_);
    queue_ = create_queue(context_.get(), device_);
    program_ = build_gpu_program(context_.get(), device_);
    const std::uint32_t units = device_compute_units(device_);
    // The product is formed in size_t, so a large unit count does not overflow 32 bits.
    vectors_ = std::max<std::size_t>(static_cast<std::size_t>(units) * kComputeVectorsPerUnit,
                                     kMinComputeVectors);
    std::vector<cl_float> values(vectors_ * 4);
    // Fills the buffer with an even ramp from 0.01 to 1.0. For 524288 vectors there are 2097152
    // floats and the step is 0.99 / 2097151. All inputs are finite, so the NaN/Inf check in
    // closing() tells something about the computed results.
    const double step =
        values.size() > 1 ? (1.0 - 0.01) / static_cast<double>(values.size() - 1) : 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
      values[i] = static_cast<cl_float>(0.01 + step * static_cast<double>(i));
    }
    compute_bytes_ = values.size() * sizeof(cl_float);
    // CL_MEM_COPY_HOST_PTR copies the ramp while the buffer is being created, so the local vector
    // may go away when this method returns.
    compute_ = create_buffer(context_.get(), CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR,
                             compute_bytes_, values.data());
    counter_ = create_error_counter(context_.get());
    work_items_ = worker_work_items(units);
  }

  // Shared by the first allocation and by reallocation in a periodic cycle, so both follow the
  // same options and reserve. Needs compute_bytes_, which open_device sets. Notes from the pool's
  // creation are passed on as metric messages.
  VramPool make_pool() {
    return create_pool_for_device(context_.get(), device_, opts_,
                                  static_cast<std::int64_t>(compute_bytes_) + kComputeOverheadExtra,
                                  [this](const std::string& note) { metric(note); });
  }

  void allocate_first_pool() {
    detail::phase(ch_, kPhaseAlloc, "Alocando pool VRAM", "meta adaptativa segura");
    pool_ = make_pool();
    // The regions are worked out from this very pool, so whoever replaces pool_ must compute them
    // again, as periodic_cycle does.
    regions_ = regions_for_pool(pool_, bus_width_);
    notify_json(ch_.queue, StatusKind::gpu_allocation, kGpuSource,
                to_json(allocation_record(pool_)));
    notify(ch_.queue, StatusKind::ready, kGpuSource,
           fmt::format("{} · pool {} MB / meta {} MB · {} buf · {} faixas lógicas · OpenCL", name_,
                       pool_.allocated_mb(), pool_.target_mb(), pool_.buffer_count(),
                       regions_.size()));
    // Sent after the ready message, and just when the pool records a reason for its reduction.
    if (pool_.reduction_reason) metric("Alocação: " + *pool_.reduction_reason);
  }

  void compute_suite() {
    detail::phase(ch_, kPhaseCompute, "Suite compute / PCIe", "checksums verificáveis");
    const auto alerts = run_compute_suite(program_, queue_.get(), context_.get(), device_);
    const bool go_on = flag(opts_, "continue_on_error", false);
    bool failed = false;
    for (const auto& a : alerts) {
      // A kind name that is not recognised counts as compute_fail, so an unknown alert ends the
      // run rather than passing as a remark.
      const GpuAlertKind kind =
          gpu_alert_kind_from_name(a.kind).value_or(GpuAlertKind::compute_fail);
      alert(kind, a.message.empty() ? "falha compute" : a.message);
      // The flag is only collected here: all alerts of the suite are sent before the run is ended,
      // so one failure does not hide the next.
      failed = failed || is_compute_failure(kind);
    }
    // A remark (a check the device could not run) is no reason to leave a healthy card untested.
    if (failed && !go_on) throw EarlyEnd{};
  }

  // Hard Stress is a load on top of the test: its failure is told and the scan goes on.
  void hard_stress() {
    try {
      detail::HardStressAsk ask = detail::hard_stress_ask(opts_);
      // These two are set after the options are read and replace whatever hard_stress_ask chose
      // for them.
      ask.burn_loops = 128.0;
      ask.backend = "auto";
      const HardStressResult result = detail::hard_stress_step(ch_, stop_, hard_stress_, ask);
      notify_json(ch_.queue, StatusKind::gpu_graphics, kGpuSource,
                  Json{{"hard_stress_suite", result}, {"hard_stress", true}});
      metric(detail::hard_stress_done_text(result));
    } catch (const std::exception& e) {
      GpuAlert a{GpuAlertKind::graphics_warn,
                 fmt::format("Hard Stress GPU avisou (seguindo Varredura VRAM): {}", e.what())};
      a.engine = "hard_stress";
      detail::alert(ch_, a);
    }
  }

  void read_scan_settings() {
    scan_ = detail::scan_settings(opts_);
    bit_fade_ = flag(opts_, "bit_fade", false);
    // The key is added only if the list lacks it, so asking for fade both ways does not run it
    // twice. With solid and checker the scan then has three patterns, fade last.
    if (bit_fade_ &&
        std::find(scan_.patterns.begin(), scan_.patterns.end(), "fade") == scan_.patterns.end()) {
      scan_.patterns.push_back("fade");
    }
    // A missing key gives 0, which is below the minimum hold, so run() skips the hold.
    hold_s_ = common::get_number(opts_, "vram_clear_hold_s").value_or(0.0);
    hold_patterns_ =
        static_cast<int>(common::get_number(opts_, "vram_clear_hold_patterns").value_or(1.0));
    // Taken once, not per cycle: the elapsed time in each scan report is counted from here.
    started_ = clock_.now();
  }

  // One scan cycle; false when it found errors and the run must not go on.
  bool run_one_mats(int n) {
    // Gives each cycle its own seed while keeping it repeatable from the base seed: 1000 becomes
    // 1001 in cycle 1, 1002 in cycle 2 and 1003 in cycle 3.
    const std::uint32_t seed = scan_.seed ^ static_cast<std::uint32_t>(n);
    detail::phase(ch_, kPhaseMats, fmt::format("Varredura MATS ciclo {}", n),
                  fmt::format("{} padrões · seed {}", scan_.patterns.size(), seed), n);
    MatsScanOptions o;
    o.coverage_percent = scan_.coverage;
    o.cycle = n;
    // The scan gets the stop test itself, so a stop need not wait for the next check between
    // phases. Whatever report comes back is still sent below.
    o.stop_event = stop_;
    o.profile = opts_.value("profile", "complete");
    o.gpu_name = name_;
    o.bus_width = bus_width_;
    o.seed = seed;
    o.bit_fade = bit_fade_;
    // The planted fault belongs to cycle 1 alone; errors in later cycles come from the card.
    o.inject_fault = scan_.inject_fault && n == 1;
    MatsReport report = run_mats_on_pool(program_, queue_.get(), pool_, counter_.get(), work_items_,
                                         regions_, scan_.patterns, o);
    // The report is sent before its total is judged, so a cycle that ends the run is reported in
    // full too.
    notify_json(ch_.queue, StatusKind::mats_report, kGpuSource,
                to_json(to_payload(report, clock_.now() - started_)));
    for (const auto& p : report.partitions) {
      metric(p.total() == 0 ? fmt::format("MATS {}: OK", p.label)
                            : fmt::format("MATS {}: {} erros", p.label, p.total()));
    }
    const std::int64_t total = report.total_errors();
    metric(fmt::format("MATS ciclo {}: {}", n,
                       total == 0 ? std::string("sem erros") : fmt::format("{} erros", total)));
    // Set on both the clean and the faulty path, before either return. sustained_phase starts its
    // interval from it and dereferences it after each periodic cycle.
    last_cycle_end_ = clock_.now();
    if (total == 0) return true;
    GpuAlert a{GpuAlertKind::mats_errors, fmt::format("MATS detectou {} erros de VRAM", total)};
    a.total_errors = total;
    a.cycle = n;
    a.faults = report.faults;
    detail::alert(ch_, a);
    // False leaves the ending to the caller, which throws EarlyEnd; the alert just sent is then
    // the last message.
    return scan_.continue_on_error;
  }

  void clear_hold() {
    // Values outside the range are pulled in, not refused: 0 or -3 gives one pattern, 5 gives two.
    const int count = std::clamp(hold_patterns_, 1, 2);
    detail::phase(ch_, kPhaseHold, "Hold VRAM claro",
                  fmt::format("{} min · {} · sem reescrita", common::format_fixed(hold_s_ / 60, 0),
                              count == 1 ? "all-1s" : "all-1s + all-0s"));
    ClearHoldOptions o;
    o.hold_s = hold_s_;
    o.pattern_count = count;
    o.stop_event = stop_;
    // Repeats the phase message with the time left. With 330 of 900 s held, 570 / 60 shows as 9.5
    // min; the max keeps it at 0.0 when a tick arrives after the full time.
    o.on_tick = [this](const std::string& pattern, double held, double total) {
      detail::phase(ch_, kPhaseHold, "Hold VRAM claro",
                    fmt::format("{} · resta {} min", pattern,
                                common::format_fixed(std::max(0.0, total - held) / 60, 1)));
    };
    const ClearHoldResult r =
        run_clear_vram_hold(program_, queue_.get(), work_items_, pool_, counter_.get(), o);
    notify_json(ch_.queue, StatusKind::gpu_clear_hold, kGpuSource, to_json(r));
    if (r.errors > 0) {
      alert(GpuAlertKind::vram_hold, r.message.empty() ? "Hold VRAM claro falhou" : r.message,
            r.errors);
      if (!scan_.continue_on_error) throw EarlyEnd{};
    } else {
      metric(r.message.empty() ? "Hold VRAM claro OK" : r.message);
    }
  }

  // Each turn of the loop looks at temperature, scan cycle, soak and pulse in that order, and runs
  // a load pass only if none of them took the turn. Each `continue` leads back to the stop test,
  // so a stop is noticed within one step.
  void sustained_phase() {
    // Puts the hold pattern into the pool before the loop, since verify_hold_pool counts errors
    // against it and earlier phases may have left other contents.
    restore_hold_pool(program_, queue_.get(), work_items_, pool_);
    if (scan_.soak) {
      detail::phase(ch_, kPhaseSoak, "Soak VRAM quente",
                    fmt::format("hold + rewrite · meta térmica {}°C · limite {}°C",
                                degrees(scan_.target_c), degrees(scan_.limit_c)));
    } else {
      detail::phase(ch_, kPhaseStress, "Compute + hold VRAM", "carga sustentada");
    }
    const double now0 = clock_.now();
    // The cycle interval counts from the end of the first scan, so time spent in the clear hold is
    // part of it. When no scan ran, it counts from now.
    SustainedSchedule s(scan_.sustained(run_scan_), now0, last_cycle_end_.value_or(now0));
    while (!stop_()) {
      if (s.temperature_due(clock_.now())) {
        const auto temp = detail::read_gpu_temp_c(*telemetry_);
        const ThermalStep t = s.on_temperature(clock_.now(), temp);
        // True for the first reading of a pause only, so a long stay at the limit gives one alert.
        // The texts dereference temp, so on_temperature must report a pause or resume only for a
        // reading that has a value.
        if (t.pause_started) {
          GpuAlert a{GpuAlertKind::thermal_pause,
                     fmt::format("Temperatura GPU {}°C ≥ limite {}°C — pausando carga",
                                 common::format_fixed(*temp, 0), scan_.limit_c)};
          a.temp_c = *temp;
          detail::alert(ch_, a);
          detail::phase(ch_, kPhasePulse, "Pausa térmica",
                        fmt::format("{}°C · cobertura preservada · sem BSOD",
                                    common::format_fixed(*temp, 0)));
        }
        // True for each reading while the pause lasts. Skipping the rest of the turn keeps cycles,
        // soaks and load passes off the card; the sleep is short enough to look at the stop again
        // soon.
        if (t.at_limit) {
          clock_.sleep(kThermalPauseSleepS);
          continue;
        }
        if (t.resumed) {
          detail::phase(ch_, load_label(), "Retomando carga",
                        fmt::format("{}°C", common::format_fixed(*temp, 0)));
        }
      }
      // The stop is tested again because it may have come during the temperature reading, and a
      // scan cycle is long to start for nothing.
      if (s.cycle_due(clock_.now()) && !stop_()) {
        periodic_cycle();
        // Uses the time the scan ended rather than its start, so the interval is a gap between
        // cycles and a slow scan does not make the next one due at once.
        s.cycle_ended(*last_cycle_end_);
      }
      if (s.soak_due(clock_.now())) {
        // The rewrite comes before the check, so the errors counted are those that arose since
        // this rewrite.
        restore_hold_pool(program_, queue_.get(), work_items_, pool_);
        const std::int64_t n =
            verify_hold_pool(program_, queue_.get(), counter_.get(), work_items_, pool_);
        // The timer restarts after the check, and before the errors are judged, so it restarts
        // also when continue_on_error keeps the run going.
        s.soak_done(clock_.now());
        if (n > 0) {
          alert(GpuAlertKind::vram_soak,
                fmt::format("Soak VRAM: {} erros após rewrite sob carga", n), n);
          if (!scan_.continue_on_error) throw EarlyEnd{};
        } else {
          detail::phase(ch_, kPhaseSoak, "Soak rewrite OK",
                        fmt::format("padrão regravado · {} MB quentes", pool_.allocated_mb()));
        }
      }
      // Has a value only when load and rest change places. The message is sent and the turn ends,
      // so stop and timers are looked at before the new state begins.
      if (const auto sw = s.pulse_switch(clock_.now())) {
        const std::string length = common::format_fixed(sw->length_s, 0) + "s";
        if (sw->resting) {
          detail::phase(ch_, kPhasePulse, "Repouso pulsado", length);
        } else {
          detail::phase(ch_, load_label(), "Pulso de carga", length);
        }
        continue;
      }
      // Rests in short sleeps rather than one long one, so the stop, the temperature and the other
      // timers are still served.
      if (s.resting()) {
        clock_.sleep(kRestSleepS);
        continue;
      }
      // One pass: the stress kernel runs over all compute vectors, then the held pool is checked,
      // so memory disturbed by the load shows in that same pass.
      launch(program_, queue_.get(), "stress", vectors_,
             {compute_.get(), static_cast<cl_uint>(STRESS_ROUNDS)});
      const std::int64_t n =
          verify_hold_pool(program_, queue_.get(), counter_.get(), work_items_, pool_);
      if (n > 0) {
        alert(GpuAlertKind::vram_hold, fmt::format("VRAM instável sob carga: {} erros", n), n);
        if (!scan_.continue_on_error) throw EarlyEnd{};
      }
      // Counts completed passes, including those with errors when continue_on_error is on.
      ++passes_;
      // Reached only after a load pass, so neither this message nor the periodic telemetry is sent
      // while the card rests or is paused.
      if (s.progress_due(clock_.now())) {
        metric(fmt::format("{} MB alocados · {} passes · compute+VRAM estável",
                           pool_.allocated_mb(), passes_));
      }
      if (s.telemetry_due(clock_.now())) {
        telemetry("during");
      }
    }
    // Kept for the closing messages. It stays empty if no temperature was read, as when the stop
    // came before the loop.
    peak_c_ = s.peak_temp_c();
  }

  void periodic_cycle() {
    if (scan_.realloc) {
      detail::phase(ch_, kPhaseAlloc, "Realocando pool VRAM", "Caça-BSOD · novo pool");
      // The old pool is freed before the new one is made; otherwise both would need room on the
      // card at once.
      release_pool(&pool_);
      pool_ = make_pool();
      regions_ = regions_for_pool(pool_, bus_width_);
      notify_json(ch_.queue, StatusKind::gpu_allocation, kGpuSource,
                  to_json(allocation_record(pool_)));
    }
    ++cycle_;
    if (!run_one_mats(cycle_)) throw EarlyEnd{};
    // The scan wrote its own patterns over the pool, so the hold pattern has to be back before the
    // next verify_hold_pool.
    restore_hold_pool(program_, queue_.get(), work_items_, pool_);
    detail::phase(ch_, load_label(), scan_.soak ? "Soak VRAM quente" : "Compute + hold VRAM",
                  fmt::format("após ciclo {}", cycle_));
  }

  void closing() {
    // Four floats, 16 bytes, are the first vector of the stress buffer. CL_TRUE makes the read
    // blocking, so the array is filled before it is examined.
    std::array<cl_float, 4> first{};
    check_cl(cl_api().EnqueueReadBuffer(queue_.get(), compute_.get(), CL_TRUE, 0, sizeof first,
                                        first.data(), 0, nullptr, nullptr),
             "clEnqueueReadBuffer");
    if (std::any_of(first.begin(), first.end(), [](cl_float v) { return !std::isfinite(v); })) {
      // Told without ending the run: the closing messages follow.
      alert(GpuAlertKind::compute_nan, "resultado matemático inválido (NaN/Inf)");
    }
    // Can still throw EarlyEnd if the card is gone by now; the final record and the stopped
    // message are then not sent.
    telemetry("after", peak_c_);
    // Copied out of the pool before release() empties it.
    VramAllocation last = allocation_record(pool_);
    last.peak_temp_c = peak_c_;
    last.mats_cycles = cycle_;
    notify_json(ch_.queue, StatusKind::gpu_allocation, kGpuSource, to_json(last));
    // The memory is given back before the stopped message, so a receiver that acts on the message
    // does not find the pool still held.
    release();
    notify(ch_.queue, StatusKind::stopped, kGpuSource, "finalizado");
  }

  bool run_scan_;
  StopTest stop_;
  const GpuChannel& ch_;
  const Json& opts_;
  WorkerClock clock_;
  HardStressRunner hard_stress_;

  cl_device_id device_ = nullptr;
  std::string name_;
  int bus_width_ = 0;
  // Empty until open_device knows the name and the PCI bus; telemetry() dereferences it without a
  // test.
  std::optional<TelemetryDevice> telemetry_;

  // Declared before the pool so that they outlive its buffers.
  ClContext context_;
  ClQueue queue_;
  GpuProgram program_;
  ClMem compute_;
  ClMem counter_;
  std::size_t vectors_ = 0;
  std::size_t compute_bytes_ = 0;
  std::size_t work_items_ = 0;
  VramPool pool_;
  std::vector<VramRegion> regions_;

  detail::ScanSettings scan_;
  bool bit_fade_ = false;
  double hold_s_ = 0;
  int hold_patterns_ = 1;
  double started_ = 0;
  // Empty until a scan cycle has finished.
  std::optional<double> last_cycle_end_;
  int cycle_ = 0;
  std::int64_t passes_ = 0;
  std::optional<double> peak_c_;
};

}  // namespace

WorkerClock WorkerClock::real() {
  // Reads a steady clock, so a change of the system time does not shift the timers. A zero or
  // negative sleep returns at once.
  return {common::steady_seconds, [](double s) {
            if (s > 0) std::this_thread::sleep_for(std::chrono::duration<double>(s));
          }};
}

namespace detail {

ScanSettings scan_settings(const Json& options) {
  ScanSettings s;
  if (const Json* p = common::get_array(options, "mats_patterns")) {
    for (const auto& k : *p) {
      // Entries that are not strings are dropped without a message; if none remain, the two
      // default patterns below apply.
      if (k.is_string()) s.patterns.push_back(k.get<std::string>());
    }
  }
  if (s.patterns.empty()) s.patterns = {"solid", "checker"};
  s.interval_s = common::get_number(options, "mats_interval_s").value_or(0.0);
  s.coverage = common::get_number(options, "mats_coverage_percent").value_or(100.0);
  s.pulse_on_s = common::get_number(options, "pulse_on_s").value_or(0.0);
  s.pulse_off_s = common::get_number(options, "pulse_off_s").value_or(0.0);
  // Needs a positive load time as well as the flag: with pulse_on_s at 0 the load runs without
  // pulses.
  s.pulsing = flag(options, "pulse_enabled", false) && s.pulse_on_s > 0;
  // The fraction is cut off, so 80.9 becomes 80. Zero, also used when the key is missing, means no
  // limit and prints as a dash.
  s.limit_c =
      static_cast<std::int64_t>(common::get_number(options, "gpu_temp_limit_c").value_or(0.0));
  s.target_c =
      static_cast<std::int64_t>(common::get_number(options, "thermal_target_c").value_or(0.0));
  s.soak = flag(options, "soak_enabled", false);
  s.soak_period_s = common::get_number(options, "soak_rewrite_s").value_or(0.0);
  // Keeps the low 32 bits, so a negative seed is accepted: -1 becomes 4294967295.
  s.seed = static_cast<std::uint32_t>(common::get_int(options, "seed").value_or(0) & 0xFFFFFFFF);
  s.continue_on_error = flag(options, "continue_on_error", false);
  s.realloc = flag(options, "realloc_each_cycle", false);
  s.inject_fault = flag(options, "inject_fault", false);
  return s;
}

// The caller passes whether scanning is on at all, so a run without a first scan has no periodic
// cycles either, whatever the interval.
SustainedSettings ScanSettings::sustained(bool periodic_cycles) const {
  return {.temp_limit_c = static_cast<double>(limit_c),
          .thermal_target_c = static_cast<double>(target_c),
          .pulsing = pulsing,
          .pulse_on_s = pulse_on_s,
          .pulse_off_s = pulse_off_s,
          .soak = soak,
          .soak_period_s = soak_period_s,
          .periodic_cycles = periodic_cycles,
          .cycle_interval_s = interval_s};
}

// Tells memory shortage apart by the exception's dynamic type, and for OpenCL errors by the code.
// Code -4, a failed buffer allocation, counts as memory; -5, out of resources, gets the general
// text.
std::string failure_text(const std::exception& e) {
  const bool memory = dynamic_cast<const VramOutOfMemory*>(&e) != nullptr ||
                      dynamic_cast<const std::bad_alloc*>(&e) != nullptr || [&] {
                        const auto* cl = dynamic_cast<const OpenClError*>(&e);
                        return cl && (cl->code() == CL_MEM_OBJECT_ALLOCATION_FAILURE ||
                                      cl->code() == CL_OUT_OF_HOST_MEMORY);
                      }();
  return fmt::format("{}: {}", memory ? "falha de alocação VRAM" : "falha OpenCL", e.what());
}

}  // namespace detail

// Failures of the run are turned into error messages for the queue rather than exceptions for the
// caller. A failed check is the exception: its alert has already been sent, so nothing follows.
void run_opencl_worker(const StopTest& stop, const GpuChannel& channel, const Json& options,
                       int device_index, bool run_mats_scan, const WorkerClock& clock,
                       const HardStressRunner& hard_stress) {
  try {
    const auto& runtime = platform::opencl();
    if (!runtime.api) {
      notify(channel.queue, StatusKind::error, kGpuSource,
             fmt::format("OpenCL indisponível: {}", runtime.error));
      return;
    }
    detail::phase(channel, kPhaseInit, "Inicializando OpenCL", "enumerando dispositivos");
    const auto listing = platform::list_opencl_devices();
    // Has to come before the clamp, because an empty list has no valid index to clamp to.
    if (listing.devices.empty()) {
      notify(channel.queue, StatusKind::error, kGpuSource, "nenhuma GPU OpenCL encontrada");
      return;
    }
    // An index past the end takes the last device: 5 on a machine with one device gives index 0.
    const auto& device =
        listing.devices[detail::clamp_device_index(device_index, listing.devices.size())];
    OpenClRun run(stop, channel, options, run_mats_scan, clock, hard_stress);
    // The inner try is there so that the run object still exists in the handlers: the pool is
    // freed first and the error told after. The outer one covers the device listing and the setup.
    try {
      run.run(device);
    } catch (const EarlyEnd&) {
      run.release();
    } catch (const std::exception& e) {
      run.release();
      notify(channel.queue, StatusKind::error, kGpuSource, detail::failure_text(e));
    }
  } catch (const std::exception& e) {
    notify(channel.queue, StatusKind::error, kGpuSource, detail::failure_text(e));
  } catch (...) {
    // Takes anything not derived from std::exception, which has no text to show.
    notify(channel.queue, StatusKind::error, kGpuSource, "falha OpenCL: erro desconhecido");
  }
}

}  // namespace orvo::engines
