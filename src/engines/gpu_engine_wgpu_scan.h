// The VRAM scan, the VRAM hold and the compute load of the GPU test on WebGPU, driven through the
// program's seven entries over one bound pool buffer, the parameter block and the error counter.
// Three pattern families run here; the others are listed as skipped for the verdict. Runs on the
// GPU worker's only thread: calls on one context share its block and counter and must not
// overlap; the stop test may be set from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/gpu_engine_compute.h"
#include "engines/gpu_engine_scan.h"
#include "engines/gpu_engine_wgpu.h"
#include "engines/gpu_topology.h"
#include "engines/gpu_vram_pool.h"
#include "engines/mats_report.h"
#include "engines/vram_scan_cycle.h"
#include "engines/worker_runtime.h"

namespace orvo::engines {

inline constexpr std::uint32_t WGPU_WORKGROUP_SIZE = 256;
inline constexpr std::uint32_t WGPU_MAX_WORKGROUPS = 65535;
inline constexpr std::uint32_t WGPU_INJECTED_WORD = 0xDEADBEEFu;
// Words of one invocation's block in the scan and hold entries: long enough that the loop's own
// cost is spread thin, short enough that a large window still fills the device's cores.
inline constexpr std::int64_t WGPU_BLOCK_WORDS = 4096;
// The compute load's words per call, and the least it takes from a buffer.
inline constexpr std::int64_t WGPU_LOAD_BUDGET_WORDS = 16777216;
inline constexpr std::int64_t WGPU_LOAD_MIN_CHUNK_WORDS = 65536;

// The program's entries as the scan, hold and load drive them: one pool buffer bound at a time,
// the parameter block (off, n, val, extra) each dispatch reads, and the one-word error counter.
// Every call goes through one queue in program order; only read_error waits.
class WgpuKernels {
 public:
  virtual ~WgpuKernels() = default;
  virtual std::string gpu_name() const = 0;
  virtual std::string backend() const = 0;
  // Makes the buffer the one the next dispatches work on.
  virtual void bind(const VramBuffer& buffer) = 0;
  virtual void write_params(std::uint32_t off, std::uint32_t n, std::uint32_t val,
                            std::uint32_t extra) = 0;
  virtual void reset_error() = 0;
  virtual std::uint32_t read_error() = 0;
  virtual void dispatch(std::string_view entry, std::uint32_t workgroups) = 0;
};

// The entries on a context's device. Throws WgpuError when the device fails.
class WgpuDeviceKernels final : public WgpuKernels {
 public:
  explicit WgpuDeviceKernels(const WgpuContext& context) : ctx_(context) {}
  std::string gpu_name() const override { return ctx_.gpu_name; }
  std::string backend() const override { return ctx_.backend; }
  void bind(const VramBuffer& buffer) override;
  void write_params(std::uint32_t off, std::uint32_t n, std::uint32_t val,
                    std::uint32_t extra) override;
  void reset_error() override;
  std::uint32_t read_error() override;
  void dispatch(std::string_view entry, std::uint32_t workgroups) override;

 private:
  const WgpuContext& ctx_;
  WgpuOwned<platform::wgpu::BindGroup> group_;
};

// One scan cycle over the windows of `regions` with the solid, checker and address patterns of
// `keys` (solid before checker whatever the key order; the labels follow the key order). Options
// as the OpenCL scan's, bit_fade aside. A mismatch is a count, never an exception; a device
// failure throws WgpuError.
MatsReport run_mats_on_wgpu_pool(const WgpuContext& context, const VramPool& pool,
                                 const std::vector<VramRegion>& regions,
                                 const std::vector<std::string>& keys,
                                 const MatsScanOptions& options = {});
MatsReport run_mats_on_wgpu_pool(WgpuKernels& kernels, const VramPool& pool,
                                 const std::vector<VramRegion>& regions,
                                 const std::vector<std::string>& keys,
                                 const MatsScanOptions& options = {});

// Writes the hold word (HOLD_PATTERN) over every pool buffer; nothing waits.
void restore_hold_wgpu_pool(const WgpuContext& context, const VramPool& pool);
void restore_hold_wgpu_pool(WgpuKernels& kernels, const VramPool& pool);
// The words of the whole pool that no longer hold the hold word.
std::int64_t verify_hold_wgpu_pool(const WgpuContext& context, const VramPool& pool);
std::int64_t verify_hold_wgpu_pool(WgpuKernels& kernels, const VramPool& pool);

// Loads the GPU with float work over the first words of the buffers (about 64 MiB per call) and
// checks nothing: the list is always empty. The words it touched no longer hold the hold word.
std::vector<ComputeAlert> run_compute_suite_wgpu(const WgpuContext& context, const VramPool& pool,
                                                 const StopTest& stop_event = {});
std::vector<ComputeAlert> run_compute_suite_wgpu(WgpuKernels& kernels, const VramPool& pool,
                                                 const StopTest& stop_event = {});

namespace detail {

// The parameter block: off, n, val, extra as little-endian 32-bit words.
std::array<std::uint8_t, 16> params_block(std::uint32_t off, std::uint32_t n, std::uint32_t val,
                                          std::uint32_t extra);
// A workgroup count held to 1..WGPU_MAX_WORKGROUPS.
std::uint32_t clamp_workgroups(std::int64_t count);
// Workgroups that give each of n words one invocation: ceil(n / 256).
std::int64_t workgroups_for(std::int64_t words);
// Workgroups for the scan and hold entries over n words: enough that each invocation's block holds
// about WGPU_BLOCK_WORDS words, at least one.
std::int64_t block_workgroups(std::int64_t words);
// Words [first, last) of invocation g's block when `groups` workgroups split n words, as the
// scan and hold entries split them: whole groups of four words, as many to each invocation.
std::pair<std::uint32_t, std::uint32_t> invocation_block(std::uint32_t g, std::uint32_t groups,
                                                         std::uint32_t n);

// Words the compute load takes from the start of each buffer, in pool order, until the budget
// is reached (a buffer of 0 words takes none); the list ends at the last buffer loaded.
std::vector<std::int64_t> load_chunks(const std::vector<std::int64_t>& words_per_buffer);

// The device steps. val and extra are taken modulo 2^32.
void write_params(const WgpuContext& ctx, std::uint32_t off, std::uint32_t n, std::int64_t val,
                  std::int64_t extra = 0);
void reset_error(const WgpuContext& ctx);
// Waits for everything submitted so far; throws WgpuError when the device reported an error
// since the last read or the counter cannot be mapped.
std::uint32_t read_error(const WgpuContext& ctx);
// Binding 0 the whole data buffer, 1 the counter, 2 the parameter block.
WgpuOwned<platform::wgpu::BindGroup> bind_group(const WgpuContext& ctx, platform::wgpu::Buffer data,
                                                std::int64_t size_bytes);
// One compute pass of the entry over the bind group, submitted without waiting.
void dispatch(const WgpuContext& ctx, std::string_view entry, platform::wgpu::BindGroup group,
              std::int64_t workgroups);

}  // namespace detail
}  // namespace orvo::engines
