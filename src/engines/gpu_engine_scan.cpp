/*
 * Runs one pattern scan over a pool of OpenCL buffers and builds that pool and its list of regions
 * from the options. The shared cycle in run_scan_cycle drives a ClWindowSteps object, which must
 * open a window before any pass runs, because the passes take the buffer, offset and length from
 * the fields that open_window sets. A pass launches kernels that write a pattern, waits for the
 * queue, then has a verify kernel count the words that differ. The passes overwrite the same
 * window one after another, so what is left in memory comes from the last one.
 */
#include "engines/gpu_engine_scan.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string_view>
#include <thread>

#include "engines/gpu_engine_window.h"
#include "engines/gpu_options.h"

namespace orvo::engines {
namespace {

using Clock = std::chrono::steady_clock;

bool stop_set(const StopTest& stop) { return stop && stop(); }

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
    // Time left is measured from the start, so late wake-ups do not add up; the last sleep is cut
    // to what remains.
    const double left = seconds - std::chrono::duration<double>(Clock::now() - t0).count();
    if (left <= 0 || stop_set(stop)) return;
    std::this_thread::sleep_for(std::chrono::duration<double>(std::min(0.2, left)));
  }
}

// The OpenCL steps over one region's window at a time, with the passes only this engine runs.
class ClWindowSteps final : public VramScanSteps {
 public:
  ClWindowSteps(const GpuProgram& program, cl_command_queue queue, const VramPool& pool,
                cl_mem counter, std::size_t work_items, const std::vector<std::string>& keys,
                const MatsScanOptions& options)
      : program_(program),
        queue_(queue),
        pool_(pool),
        err_(counter),
        work_items_(work_items),
        keys_(keys),
        o_(options) {}

  // On false the offset, length and launch size still belong to the previous window while buf_ is
  // null, so no pass may follow.
  bool open_window(const VramRegion& region, const CoverageWindow& w) override {
    buf_ = window_buffer(pool_, region, w);
    if (!buf_) return false;
    // The kernels index 32-bit words, not bytes: a region at 0 with a window of 300 bytes starting
    // at byte 300 gives off_ 75 and n_ 75.
    off_ = static_cast<cl_ulong>((region.offset_bytes + w.start) / 4);
    n_ = static_cast<cl_ulong>(w.length / 4);
    global_ = launch_size(work_items_, n_);
    return true;
  }

  // Tests v and its complement with one fill, since the invert kernel flips the window in place. A
  // wrong word stays wrong through the flip, so a planted fault counts once in each verify and
  // returns 2.
  std::int64_t solid(std::uint32_t v, bool plant) override {
    fill("fill_seg", {buf_, v, off_, n_});
    if (plant) {
      // Launched directly rather than through fill because it needs one work item, not global_; it
      // therefore needs its own finish.
      launch(program_, queue_, "inject_fault_seg", 1,
             {buf_, off_, cl_ulong{0}, cl_uint{0xDEADBEEFu}});
      finish(queue_);
    }
    std::int64_t count = verify("verify_seg", {buf_, v, off_, n_, err_});
    fill("invert_seg", {buf_, off_, n_});
    return count + verify("verify_seg", {buf_, cl_uint{~v}, off_, n_, err_});
  }

  std::int64_t address() override {
    fill("fill_addr_seg", {buf_, off_, n_});
    std::int64_t count = verify("verify_addr_seg", {buf_, off_, n_, cl_uint{0}, err_});
    fill("invert_seg", {buf_, off_, n_});
    // The last number tells the verify kernel which form to expect: 0 for the addresses as
    // written, 1 after the inversion.
    return count + verify("verify_addr_seg", {buf_, off_, n_, cl_uint{1}, err_});
  }

  void further_passes(const RecordPass& record) override {
    using Region = MatsPartitionResult;
    // Burn shares hunt's memstress rounds but keeps the 5 s fade; the 12 s one is for hunt alone.
    const bool hunting = o_.profile == "hunt" || o_.profile == "burn";
    const int memstress_passes = hunting ? MEMSTRESS_ROUNDS_HUNT : MEMSTRESS_ROUNDS_COMPLETE;
    const double fade_s = o_.profile == "hunt" ? 12.0 : 5.0;
    // The word changes with seed and cycle in wrapping unsigned arithmetic: seed 0xBEEF0002 in
    // cycle 2 gives 0xBEEF0002 + 34 = 0xBEEF0024, and the XOR yields 0x7EEED029.
    const cl_uint memstress_p =
        0xC001D00Du ^ (o_.seed + 17u * static_cast<std::uint32_t>(o_.cycle));
    // The stop is tested before each group, not inside the loops, so a walk or mod20 group that
    // has begun runs all its steps.
    if (has("walk") && !stop()) {
      for (cl_uint bit : {0u, 1u, 7u, 15u, 31u})
        record(walk1(bit), &Region::write_errors, fmt::format("walk1 bit{}", bit));
    }
    if (has("random") && !stop()) record(prng(o_.seed), &Region::read_errors, "prng");
    if (has("mod20") && !stop()) {
      for (cl_uint phase : {0u, 5u, 10u, 15u}) {
        record(mod20(phase, HOLD_PATTERN ^ o_.seed), &Region::write_errors,
               fmt::format("mod20 p{}", phase));
      }
    }
    if (has("block") && !stop()) record(block(), &Region::unknown_errors, "block");
    if (has("march") && !stop()) record(march(), &Region::unknown_errors, "march");
    if (has("memstress") && !stop()) {
      record(memstress(memstress_p, memstress_passes), &Region::read_errors, "memstress");
    }
    // The key alone is not enough: without bit_fade the pass is skipped, though its label still
    // appears in the report.
    if (o_.bit_fade && has("fade") && !stop())
      record(fade(fade_s), &Region::read_errors, "bit-fade");
  }

  // All-ones written and read once more.
  std::optional<bool> fails_again() override {
    // The fill replaces whatever the failing pass left, so a planted word is gone and gives false,
    // while a cell that misreads all-ones gives true.
    fill("fill_seg", {buf_, cl_uint{0xFFFFFFFFu}, off_, n_});
    return verify("verify_seg", {buf_, cl_uint{0xFFFFFFFFu}, off_, n_, err_}) != 0;
  }

 private:
  bool has(std::string_view key) const {
    return std::find(keys_.begin(), keys_.end(), key) != keys_.end();
  }
  bool stop() const { return stop_set(o_.stop_event); }

  // Argument order must match each kernel's parameters and varies: fill_seg takes its value before
  // the offset, fill_prng_seg takes the seed last.
  void fill(std::string_view kernel, std::initializer_list<KernelArg> args) {
    launch(program_, queue_, kernel, global_, args);
    finish(queue_);
  }
  std::int64_t verify(std::string_view kernel, std::initializer_list<KernelArg> args) {
    return count_mismatches(program_, queue_, err_, kernel, global_, args);
  }

  std::int64_t walk1(cl_uint bit) {
    fill("fill_walk1_seg", {buf_, off_, n_, bit});
    // The plain verify is enough because each word holds the same single bit, such as 0x80 for bit
    // 7; the mask keeps the shift below 32.
    return verify("verify_seg", {buf_, cl_uint{1u << (bit & 31u)}, off_, n_, err_});
  }

  std::int64_t prng(cl_uint seed) {
    fill("fill_prng_seg", {buf_, off_, n_, seed});
    // The verify gets the same seed as the fill, so no copy of the expected words is kept.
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

  std::int64_t march() {
    return run_march_segment(program_, queue_, buf_, err_, work_items_, off_,
                             static_cast<std::int64_t>(n_), o_.stop_event);
  }

  // Check-and-flip passes between p and NOT p; the first pass with errors ends the pattern.
  std::int64_t memstress(cl_uint p, int passes) {
    // The roles swap after each pass: the first expects p and leaves ~p, the second the reverse,
    // so an even number of passes ends on p.
    cl_uint expect = p, write = ~p;
    fill("fill_seg", {buf_, p, off_, n_});
    for (int pass = 0; pass < passes; ++pass) {
      // A stop here ends the pattern with zero errors, as earlier passes found none.
      if (stop()) break;
      const std::int64_t count =
          verify("memstress_check_flip_seg", {buf_, off_, n_, expect, write, err_});
      if (count) return count;
      std::swap(expect, write);
    }
    return 0;
  }

  std::int64_t fade(double seconds) {
    fill("fill_seg", {buf_, cl_uint{0xFFFFFFFFu}, off_, n_});
    fade_wait(seconds, o_.stop_event);
    return verify("verify_seg", {buf_, cl_uint{0xFFFFFFFFu}, off_, n_, err_});
  }

  // References, not copies: the program, pool, keys and options must outlive this object.
  const GpuProgram& program_;
  cl_command_queue queue_;
  const VramPool& pool_;
  cl_mem err_;
  std::size_t work_items_;
  const std::vector<std::string>& keys_;
  const MatsScanOptions& o_;
  // The window the passes work on, set by open_window.
  cl_mem buf_ = nullptr;
  cl_ulong off_ = 0, n_ = 0;
  std::size_t global_ = 0;
};

}  // namespace

MatsReport run_mats_on_pool(const GpuProgram& program, cl_command_queue queue, const VramPool& pool,
                            cl_mem error_counter, std::size_t work_items,
                            const std::vector<VramRegion>& regions,
                            const std::vector<std::string>& keys, const MatsScanOptions& o) {
  ClWindowSteps steps(program, queue, pool, error_counter, work_items, keys, o);
  return run_scan_cycle(steps,
                        {.gpu_name = o.gpu_name,
                         .patterns_run = pattern_labels(keys),
                         .notes = {"Faixas lógicas do pool OpenCL — não chips físicos.",
                                   "Pool multi-buffer supera o limite de um único max_mem_alloc."},
                         .address_label = "address",
                         .address_errors = &MatsPartitionResult::read_errors},
                        pool, regions, keys, o);
}

VramPool create_pool_for_device(cl_context context, cl_device_id device,
                                const common::Json& options, std::int64_t compute_overhead_bytes,
                                std::function<void(const std::string&)> notify) {
  PoolOptions opts;
  opts.adaptive = common::get_bool(options, "adaptive_vram").value_or(true);
  if (!opts.adaptive) {
    const auto pct = common::get_number(options, "manual_vram_percent");
    // Converting a NaN or an out-of-range double to int is undefined, hence the finite test and
    // the clamp. Fractions are dropped, so 20.9 becomes 20; a missing or non-finite value leaves
    // the default percent.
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
  // window_buffer uses a region's buffer_index as a position in pool.buffers, so each index has to
  // equal the buffer's place in that vector.
  for (const VramBuffer& b : pool.buffers) buffers.emplace_back(b.index, b.size_bytes);
  return build_pool_regions(buffers, bus_width);
}

}  // namespace orvo::engines
