#include "engines/gpu_engine_scan.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "common/clock.h"
#include "engines/gpu_engine_window.h"
#include "engines/gpu_options.h"

namespace orvo::engines {
namespace {

using Clock = std::chrono::steady_clock;

bool stop_set(const StopTest& stop) { return stop && stop(); }

struct SolidValue {
  cl_uint value;
  const char* label;
};

// The pool buffer that holds the region's window; null when the region does not fit the pool
// (a region list from another pool), so a stale list can never write past a buffer.
cl_mem window_buffer(const VramPool& pool, const VramRegion& region, const CoverageWindow& w) {
  if (region.buffer_index < 0 || region.buffer_index >= pool.buffer_count()) return nullptr;
  const VramBuffer& b = pool.buffers[static_cast<std::size_t>(region.buffer_index)];
  if (!b.handle || region.offset_bytes < 0 ||
      region.offset_bytes + w.start + w.length > b.size_bytes)
    return nullptr;
  return static_cast<cl_mem>(b.handle.get());
}

// Waits the bit-fade time in 0.2 s sleeps, ending early when the stop is set.
void fade_wait(double seconds, const StopTest& stop) {
  const auto t0 = Clock::now();
  for (;;) {
    const double left = seconds - std::chrono::duration<double>(Clock::now() - t0).count();
    if (left <= 0 || stop_set(stop)) return;
    std::this_thread::sleep_for(std::chrono::duration<double>(std::min(0.2, left)));
  }
}

// One region's window and what its patterns need.
class WindowScan {
 public:
  WindowScan(const GpuProgram& program, cl_command_queue queue, cl_mem buffer, cl_mem counter,
             std::size_t work_items, cl_ulong off, cl_ulong n)
      : program_(program),
        queue_(queue),
        buf_(buffer),
        err_(counter),
        work_items_(work_items),
        off_(off),
        n_(n),
        global_(launch_size(work_items, n)) {}

  void fill(std::string_view kernel, std::initializer_list<KernelArg> args) {
    launch(program_, queue_, kernel, global_, args);
    finish(queue_);
  }
  std::int64_t verify(std::string_view kernel, std::initializer_list<KernelArg> args) {
    return count_mismatches(program_, queue_, err_, kernel, global_, args);
  }

  std::int64_t solid(cl_uint v, bool plant) {
    fill("fill_seg", {buf_, v, off_, n_});
    if (plant) {
      launch(program_, queue_, "inject_fault_seg", 1,
             {buf_, off_, cl_ulong{0}, cl_uint{0xDEADBEEFu}});
      finish(queue_);
    }
    std::int64_t count = verify("verify_seg", {buf_, v, off_, n_, err_});
    fill("invert_seg", {buf_, off_, n_});
    return count + verify("verify_seg", {buf_, cl_uint{~v}, off_, n_, err_});
  }

  std::int64_t address() {
    fill("fill_addr_seg", {buf_, off_, n_});
    std::int64_t count = verify("verify_addr_seg", {buf_, off_, n_, cl_uint{0}, err_});
    fill("invert_seg", {buf_, off_, n_});
    return count + verify("verify_addr_seg", {buf_, off_, n_, cl_uint{1}, err_});
  }

  std::int64_t walk1(cl_uint bit) {
    fill("fill_walk1_seg", {buf_, off_, n_, bit});
    return verify("verify_seg", {buf_, cl_uint{1u << (bit & 31u)}, off_, n_, err_});
  }

  std::int64_t prng(cl_uint seed) {
    fill("fill_prng_seg", {buf_, off_, n_, seed});
    return verify("verify_prng_seg", {buf_, off_, n_, seed, err_});
  }

  std::int64_t mod20(cl_uint phase, cl_uint pattern) {
    fill("fill_mod20_seg", {buf_, off_, n_, phase, pattern});
    return verify("verify_mod20_seg", {buf_, off_, n_, phase, pattern, err_});
  }

  std::int64_t block() {
    constexpr cl_uint kBase = 0x13579BDFu;
    fill("fill_seg", {buf_, kBase, off_, n_});
    fill("block_move_seg", {buf_, off_, n_});
    return verify("verify_block_move_seg", {buf_, off_, n_, kBase, err_});
  }

  std::int64_t march(const StopTest& stop) {
    return run_march_segment(program_, queue_, buf_, err_, work_items_, off_,
                             static_cast<std::int64_t>(n_), stop);
  }

  // Check-and-flip passes between p and NOT p; the first pass with errors ends the pattern.
  std::int64_t memstress(cl_uint p, int passes, const StopTest& stop) {
    cl_uint expect = p, write = ~p;
    fill("fill_seg", {buf_, p, off_, n_});
    for (int pass = 0; pass < passes; ++pass) {
      if (stop_set(stop)) break;
      const std::int64_t count =
          verify("memstress_check_flip_seg", {buf_, off_, n_, expect, write, err_});
      if (count) return count;
      std::swap(expect, write);
    }
    return 0;
  }

  std::int64_t fade(double seconds, const StopTest& stop) {
    fill("fill_seg", {buf_, cl_uint{0xFFFFFFFFu}, off_, n_});
    fade_wait(seconds, stop);
    return verify("verify_seg", {buf_, cl_uint{0xFFFFFFFFu}, off_, n_, err_});
  }

  // The re-check of a region with errors: all-ones written and read once more.
  bool fails_again() {
    fill("fill_seg", {buf_, cl_uint{0xFFFFFFFFu}, off_, n_});
    return verify("verify_seg", {buf_, cl_uint{0xFFFFFFFFu}, off_, n_, err_}) != 0;
  }

 private:
  const GpuProgram& program_;
  cl_command_queue queue_;
  cl_mem buf_, err_;
  std::size_t work_items_;
  cl_ulong off_, n_;
  std::size_t global_;
};

}  // namespace

MatsReport run_mats_on_pool(const GpuProgram& program, cl_command_queue queue, const VramPool& pool,
                            cl_mem error_counter, std::size_t work_items,
                            const std::vector<VramRegion>& regions,
                            const std::vector<std::string>& keys, const MatsScanOptions& o) {
  const auto t0 = Clock::now();
  MatsReport report;
  report.gpu_name = o.gpu_name;
  report.vram_mb = pool.allocated_mb();
  report.bus_width = o.bus_width;
  report.chip_count = static_cast<int>(regions.size());
  report.patterns_run = pattern_labels(keys);
  report.cycle = o.cycle;
  report.profile = o.profile;
  report.coverage_percent = o.coverage_percent;
  report.seed = o.seed;
  report.logical_segments = true;
  report.allocation = allocation_record(pool);
  report.notes = {"Faixas lógicas do pool OpenCL — não chips físicos.",
                  "Pool multi-buffer supera o limite de um único max_mem_alloc."};

  const auto has = [&](std::string_view key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  };
  std::vector<SolidValue> solids;
  if (has("solid"))
    solids.insert(solids.end(),
                  {{0x00000000u, "solid 0x00000000"}, {0xFFFFFFFFu, "solid 0xFFFFFFFF"}});
  if (has("checker"))
    solids.insert(solids.end(), {{0x55555555u, "checkerboard 0x55555555"},
                                 {0xAAAAAAAAu, "checkerboard 0xAAAAAAAA"}});
  const bool hunting = o.profile == "hunt" || o.profile == "burn";
  const int memstress_passes = hunting ? MEMSTRESS_ROUNDS_HUNT : MEMSTRESS_ROUNDS_COMPLETE;
  const double fade_s = o.profile == "hunt" ? 12.0 : 5.0;
  const cl_uint memstress_p = 0xC001D00Du ^ (o.seed + 17u * static_cast<std::uint32_t>(o.cycle));
  const auto stop = [&] { return stop_set(o.stop_event); };

  std::int64_t tested = 0;
  bool injected = false;
  for (const VramRegion& region : regions) {
    if (stop()) break;
    MatsPartitionResult part;
    part.label = region.label;
    part.buffer_index = region.buffer_index;
    part.offset_bytes = region.offset_bytes;
    part.size_bytes = region.size_bytes;
    const CoverageWindow w = coverage_window(region.size_bytes, o.coverage_percent, o.cycle);
    if (w.length < 4) {
      report.partitions.push_back(std::move(part));
      continue;
    }
    cl_mem buffer = window_buffer(pool, region, w);
    if (!buffer) {
      report.notes.push_back(
          fmt::format("Faixa {} fora do pool alocado: não testada.", region.label));
      report.partitions.push_back(std::move(part));
      continue;
    }
    const std::int64_t window_offset = region.offset_bytes + w.start;
    WindowScan scan(program, queue, buffer, error_counter, work_items,
                    static_cast<cl_ulong>(window_offset / 4), static_cast<cl_ulong>(w.length / 4));
    tested += w.length;
    part.tested_bytes = w.length;
    const auto record = [&](std::int64_t count, std::int64_t& field, std::string text) {
      if (count == 0) return;
      field += count;
      MatsFault fault;
      fault.region = region.label;
      fault.buffer_index = region.buffer_index;
      fault.offset_bytes = window_offset;
      fault.pattern = std::move(text);
      report.faults.push_back(std::move(fault));
    };

    for (const SolidValue& s : solids) {
      if (stop()) break;
      const bool plant =
          o.inject_fault && !injected && (o.cycle == 0 || o.cycle == 1) && region.index == 0;
      injected = injected || plant;
      record(scan.solid(s.value, plant), part.write_errors, s.label);
    }
    if (has("address") && !stop()) record(scan.address(), part.read_errors, "address");
    if (has("walk") && !stop()) {
      for (cl_uint bit : {0u, 1u, 7u, 15u, 31u})
        record(scan.walk1(bit), part.write_errors, fmt::format("walk1 bit{}", bit));
    }
    if (has("random") && !stop()) record(scan.prng(o.seed), part.read_errors, "prng");
    if (has("mod20") && !stop()) {
      for (cl_uint phase : {0u, 5u, 10u, 15u}) {
        record(scan.mod20(phase, HOLD_PATTERN ^ o.seed), part.write_errors,
               fmt::format("mod20 p{}", phase));
      }
    }
    if (has("block") && !stop()) record(scan.block(), part.unknown_errors, "block");
    if (has("march") && !stop()) record(scan.march(o.stop_event), part.unknown_errors, "march");
    if (has("memstress") && !stop()) {
      record(scan.memstress(memstress_p, memstress_passes, o.stop_event), part.read_errors,
             "memstress");
    }
    if (o.bit_fade && has("fade") && !stop())
      record(scan.fade(fade_s, o.stop_event), part.read_errors, "bit-fade");

    // Only the region's last fault is tested again, also after a stop.
    if (part.total() > 0 && !report.faults.empty()) {
      MatsFault& last = report.faults.back();
      if (scan.fails_again()) {
        last.reproductions = 2;
      } else {
        last.intermittent = true;
      }
    }
    report.partitions.push_back(std::move(part));
  }

  report.tested_mb = tested / kMiB;
  report.allocation.tested_mb = report.tested_mb;
  report.duration_s = std::chrono::duration<double>(Clock::now() - t0).count();
  report.finished_at = common::local_now();
  report.sync_total_errors();
  return report;
}

VramPool create_pool_for_device(cl_context context, cl_device_id device,
                                const common::Json& options, std::int64_t compute_overhead_bytes,
                                std::function<void(const std::string&)> notify) {
  PoolOptions opts;
  opts.adaptive = common::get_bool(options, "adaptive_vram").value_or(true);
  if (!opts.adaptive) {
    const auto pct = common::get_number(options, "manual_vram_percent");
    if (pct && std::isfinite(*pct))
      opts.manual_percent = static_cast<int>(std::clamp(*pct, -1e6, 1e6));
  }
  opts.compute_overhead_bytes = compute_overhead_bytes;
  opts.notebook = true;
  opts.notify = std::move(notify);
  return allocate_vram_pool(cl_api(), context, device, opts);
}

std::vector<VramRegion> regions_for_pool(const VramPool& pool, int bus_width) {
  std::vector<std::pair<int, std::int64_t>> buffers;
  for (const VramBuffer& b : pool.buffers) buffers.emplace_back(b.index, b.size_bytes);
  return build_pool_regions(buffers, bus_width);
}

}  // namespace orvo::engines
