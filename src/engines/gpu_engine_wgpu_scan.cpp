/*
 * Runs the VRAM pattern scan, the hold fill and check, and a compute load by sending named entries
 * of one GPU program over pool buffers. These functions come in pairs: the overload taking a
 * context wraps it in WgpuDeviceKernels and calls the one written against the WgpuKernels
 * interface, which a host model can also implement. For the scan, run_scan_cycle calls back into
 * WgpuWindowSteps for each window's work. Dispatches share the parameter block and the error
 * counter, so the buffer is bound and the block written before a dispatch, and a count also needs
 * a reset before and a read after.
 */
#include "engines/gpu_engine_wgpu_scan.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>

#include "engines/gpu_engine_window.h"
#include "engines/gpu_options.h"

namespace orvo::engines {
namespace {

constexpr const char* kAddressLabel = "address walk (+invert)";
// The keys this engine runs; every other known key is reported as skipped.
constexpr std::string_view kRunKeys[] = {"solid", "checker", "address"};
// Known but not run here. They get a label saying so and, like any other key outside kRunKeys, end
// up in the skipped list.
constexpr std::string_view kOpenClOnlyKeys[] = {"fade",  "walk",   "block",    "march",
                                                "mod20", "random", "memstress"};

bool contains(const auto& list, std::string_view key) {
  return std::find(std::begin(list), std::end(list), key) != std::end(list);
}

// Labels follow the order of the keys, and one run key can give several. A key in neither list
// gets no label, though run_mats_on_wgpu_pool still reports it as skipped.
std::vector<std::string> scan_labels(const std::vector<std::string>& keys) {
  std::vector<std::string> out;
  for (const auto& key : keys) {
    if (contains(kRunKeys, key)) {
      for (auto& label : pattern_labels(key)) out.push_back(std::move(label));
    } else if (contains(kOpenClOnlyKeys, key)) {
      out.push_back(key + " (OpenCL-only neste build)");
    }
  }
  return out;
}

// The pool buffer that holds the region's window; null when the window is not inside one (a
// region list of another pool) or lies beyond the words a parameter block can name.
const VramBuffer* window_buffer(const VramPool& pool, const VramRegion& region,
                                const CoverageWindow& w) {
  if (region.buffer_index < 0 || region.buffer_index >= pool.buffer_count()) return nullptr;
  const VramBuffer& b = pool.buffers[static_cast<std::size_t>(region.buffer_index)];
  const std::int64_t end = region.offset_bytes + w.start + w.length;
  // Offsets reach the GPU as 32-bit word numbers, so a window ending at 16 GiB (2^32 words) is
  // refused. This lets open_window narrow its values without loss.
  if (!b.handle || region.offset_bytes < 0 || end > b.size_bytes ||
      end / 4 > std::numeric_limits<std::uint32_t>::max()) {
    return nullptr;
  }
  return &b;
}

// The WebGPU steps over one region's window at a time: words off .. off+n-1 of the bound buffer.
class WgpuWindowSteps final : public VramScanSteps {
 public:
  // Keeps references, so the kernels and the pool must outlive the steps.
  WgpuWindowSteps(WgpuKernels& k, const VramPool& pool) : k_(k), pool_(pool) {}

  // Sets the window that solid and address work on. They must follow a call that returned true,
  // since a refusal leaves the earlier binding and offsets in place.
  bool open_window(const VramRegion& region, const CoverageWindow& w) override {
    const VramBuffer* buffer = window_buffer(pool_, region, w);
    if (!buffer) return false;
    k_.bind(*buffer);
    // Bytes to words: a region at 1048576 with a window starting 4096 bytes in gives word 263168.
    off_ = static_cast<std::uint32_t>((region.offset_bytes + w.start) / 4);
    n_ = static_cast<std::uint32_t>(w.length / 4);
    groups_ = detail::clamp_workgroups(detail::block_workgroups(n_));
    return true;
  }

  // A planted word goes in after the fill and before the block names the value again, so both
  // checks see it.
  std::int64_t solid(std::uint32_t value, bool plant) override {
    // The two checks are added up, so a planted word counts twice: with value 0 it reads
    // 0xDEADBEEF, then 0x21524110 after the inversion, where 0xFFFFFFFF is expected.
    run("fill_const", value);
    if (plant) {
      k_.write_params(off_, n_, WGPU_INJECTED_WORD, 0);
      k_.dispatch("inject_fault", 1);
      // inject_fault took its word from the block, and count_with does not write one. Without this
      // the check would compare the window with the planted word and count the good words instead.
      k_.write_params(off_, n_, value, 0);
    }
    std::int64_t count = count_with("verify_const");
    run("invert_seg", 0);
    // Clears the first count, already saved, so that it is not added a second time.
    k_.reset_error();
    run("verify_const", ~value);
    return count + k_.read_error();
  }

  // val 1 tells the check to expect the complement.
  std::int64_t address() override {
    run("fill_addr", 0);
    // Relies on the val 0 left by the fill, which makes the check expect the plain addresses.
    std::int64_t count = count_with("verify_addr");
    run("invert_seg", 0);
    k_.reset_error();
    run("verify_addr", 1);
    return count + k_.read_error();
  }

 private:
  // Rewrites the whole block before the dispatch, since the entries share it and the last val may
  // belong to another step.
  void run(std::string_view entry, std::uint32_t val) {
    k_.write_params(off_, n_, val, 0);
    k_.dispatch(entry, groups_);
  }
  // A check against the block as it stands.
  std::int64_t count_with(std::string_view entry) {
    k_.reset_error();
    k_.dispatch(entry, groups_);
    return k_.read_error();
  }

  WgpuKernels& k_;
  const VramPool& pool_;
  std::uint32_t off_ = 0, n_ = 0, groups_ = 0;
};

// Whole words, with a trailing part dropped. The clamp comes before the cast: 16 GiB is 2^32
// words, which would otherwise narrow to 0.
std::uint32_t buffer_words(const VramBuffer& b) {
  return static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(b.size_bytes / 4, 0, std::numeric_limits<std::uint32_t>::max()));
}

bool usable(const VramBuffer& b) { return b.handle && b.size_bytes >= 4; }

}  // namespace

namespace detail {

// Entry i belongs to buffer i, so an empty buffer gets a 0 instead of being left out.
std::vector<std::int64_t> load_chunks(const std::vector<std::int64_t>& words_per_buffer) {
  std::vector<std::int64_t> chunks;
  std::int64_t used = 0;
  for (const std::int64_t words : words_per_buffer) {
    if (used >= WGPU_LOAD_BUDGET_WORDS) break;
    // The minimum can carry the total past the budget: with 16777000 words used, 216 remain, yet
    // the next buffer still gives up to 65536.
    const std::int64_t chunk = std::max<std::int64_t>(
        0, std::min(words, std::max(WGPU_LOAD_MIN_CHUNK_WORDS, WGPU_LOAD_BUDGET_WORDS - used)));
    chunks.push_back(chunk);
    used += chunk;
  }
  return chunks;
}

}  // namespace detail

MatsReport run_mats_on_wgpu_pool(const WgpuContext& context, const VramPool& pool,
                                 const std::vector<VramRegion>& regions,
                                 const std::vector<std::string>& keys,
                                 const MatsScanOptions& options) {
  WgpuDeviceKernels kernels(context);
  return run_mats_on_wgpu_pool(kernels, pool, regions, keys, options);
}

MatsReport run_mats_on_wgpu_pool(WgpuKernels& k, const VramPool& pool,
                                 const std::vector<VramRegion>& regions,
                                 const std::vector<std::string>& keys, const MatsScanOptions& o) {
  WgpuWindowSteps steps(k, pool);
  // A name in the options wins over the device's own.
  MatsReport report =
      run_scan_cycle(steps,
                     {.gpu_name = o.gpu_name.empty() ? k.gpu_name() : o.gpu_name,
                      .patterns_run = scan_labels(keys),
                      .notes = {fmt::format("Motor Vulkan compute via wgpu ({}).", k.backend()),
                                "Faixas lógicas — não chips físicos."},
                      .address_label = kAddressLabel,
                      .address_errors = &MatsPartitionResult::write_errors},
                     pool, regions, keys, o);
  std::vector<std::string> skipped;
  // Catches unknown keys too. A run key the caller did not ask for does not count against
  // coverage.
  for (const auto& key : keys) {
    if (!contains(kRunKeys, key)) skipped.push_back(key);
  }
  // Must be read before the next line moves the list away.
  report.allocation.pattern_coverage_complete = skipped.empty();
  report.allocation.skipped_patterns = std::move(skipped);
  return report;
}

void restore_hold_wgpu_pool(const WgpuContext& context, const VramPool& pool) {
  WgpuDeviceKernels kernels(context);
  restore_hold_wgpu_pool(kernels, pool);
}

// Does not read the counter, so a device failure during the fill comes up at a later read_error.
void restore_hold_wgpu_pool(WgpuKernels& k, const VramPool& pool) {
  for (const VramBuffer& b : pool.buffers) {
    if (!usable(b)) continue;
    const std::uint32_t words = buffer_words(b);
    k.bind(b);
    k.write_params(0, words, HOLD_PATTERN, 0);
    k.dispatch("fill_const", detail::clamp_workgroups(detail::block_workgroups(words)));
  }
}

std::int64_t verify_hold_wgpu_pool(const WgpuContext& context, const VramPool& pool) {
  WgpuDeviceKernels kernels(context);
  return verify_hold_wgpu_pool(kernels, pool);
}

std::int64_t verify_hold_wgpu_pool(WgpuKernels& k, const VramPool& pool) {
  std::int64_t sum = 0;
  for (const VramBuffer& b : pool.buffers) {
    if (!usable(b)) continue;
    const std::uint32_t words = buffer_words(b);
    k.bind(b);
    // Each buffer gets its own reset and read; the 32-bit counts are then summed in 64 bits.
    k.reset_error();
    k.write_params(0, words, HOLD_PATTERN, 0);
    k.dispatch("verify_const", detail::clamp_workgroups(detail::block_workgroups(words)));
    sum += k.read_error();
  }
  return sum;
}

std::vector<ComputeAlert> run_compute_suite_wgpu(const WgpuContext& context, const VramPool& pool,
                                                 const StopTest& stop_event) {
  WgpuDeviceKernels kernels(context);
  return run_compute_suite_wgpu(kernels, pool, stop_event);
}

std::vector<ComputeAlert> run_compute_suite_wgpu(WgpuKernels& k, const VramPool& pool,
                                                 const StopTest& stop_event) {
  // An unset stop test means the load runs to its end.
  const auto stop = [&] { return stop_event && stop_event(); };
  std::vector<std::int64_t> words;
  // Unusable buffers enter as 0 to keep the positions in chunks and pool.buffers in step.
  for (const VramBuffer& b : pool.buffers) words.push_back(usable(b) ? buffer_words(b) : 0);
  const std::vector<std::int64_t> chunks = detail::load_chunks(words);
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    // Asked between buffers; work already dispatched is not called back.
    if (stop()) break;
    // The clamp would turn 0 into one workgroup, and the buffer may have no handle to bind.
    if (chunks[i] == 0) continue;
    const VramBuffer& b = pool.buffers[i];
    k.bind(b);
    k.write_params(0, static_cast<std::uint32_t>(chunks[i]), STRESS_ROUNDS, 0);
    // Sized for one invocation per word, not per block as in the scan: a full budget of 16777216
    // words asks for 65536 groups, one over the limit, and is held to 65535.
    k.dispatch("stress", detail::clamp_workgroups(detail::workgroups_for(chunks[i])));
  }
  return {};
}

}  // namespace orvo::engines
