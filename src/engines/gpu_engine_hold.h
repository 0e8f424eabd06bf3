// The VRAM hold of the OpenCL GPU test: the hold word written over the whole pool and counted
// back (the sustained load checks it every pass), and the clear hold, which fills the pool with
// all-ones (then all-zeros), leaves it idle for minutes and counts the words that changed. Runs
// on the GPU worker's only thread; the stop test may be set from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engines/gpu_engine_cl.h"
#include "engines/gpu_vram_pool.h"
#include "engines/records/clear_hold.h"
#include "engines/worker_runtime.h"

namespace orvo::engines {

// Called with (pattern label, seconds held so far, hold seconds); what it throws is ignored.
using HoldTick = std::function<void(const std::string&, double, double)>;

struct ClearHoldOptions {
  double hold_s = 300.0;  // held within 0..1800; 0 or less skips the hold
  int pattern_count = 1;  // held within 1..2
  StopTest stop_event;    // empty: never stopped
  HoldTick on_tick;       // empty: no ticks
};

// Writes the hold word (HOLD_PATTERN) over every pool buffer, then waits once.
void restore_hold_pool(const GpuProgram& program, cl_command_queue queue, std::size_t work_items,
                       const VramPool& pool);
// The words of the whole pool that no longer hold the hold word.
std::int64_t verify_hold_pool(const GpuProgram& program, cl_command_queue queue, cl_mem counter,
                              std::size_t work_items, const VramPool& pool);
// Fills the pool with all-ones (then all-zeros when two patterns are asked), leaves it idle for
// the hold time and counts the words that changed. The pool keeps the last pattern written.
ClearHoldResult run_clear_vram_hold(const GpuProgram& program, cl_command_queue queue,
                                    std::size_t work_items, const VramPool& pool, cl_mem counter,
                                    const ClearHoldOptions& options = {});

namespace detail {
// One pool buffer as the hold sees it.
struct HoldBuffer {
  cl_mem buffer = nullptr;
  std::uint64_t size_bytes = 0;
};

void fill_buffers(const GpuProgram& program, cl_command_queue queue, std::size_t work_items,
                  const std::vector<HoldBuffer>& buffers, std::uint32_t value);
std::int64_t verify_buffers(const GpuProgram& program, cl_command_queue queue, cl_mem counter,
                            std::size_t work_items, const std::vector<HoldBuffer>& buffers,
                            std::uint32_t value);
ClearHoldResult clear_hold(const GpuProgram& program, cl_command_queue queue,
                           std::size_t work_items, const std::vector<HoldBuffer>& buffers,
                           cl_mem counter, const ClearHoldOptions& options);
std::vector<HoldBuffer> hold_buffers(const VramPool& pool);
}  // namespace detail

}  // namespace orvo::engines
