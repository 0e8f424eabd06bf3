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

#include "common/json.h"
#include "engines/gpu_engine_cl.h"
#include "engines/gpu_vram_pool.h"
#include "engines/worker_runtime.h"

namespace orvo::engines {

struct ClearHoldPhase {
  std::string pattern;  // "all-1s" or "all-0s"
  double hold_s = 0.0;
  std::optional<std::int64_t> errors;  // absent when a stop cut the wait
  bool stopped = false;
};

struct ClearHoldResult {
  bool skipped = false;   // hold time 0: nothing ran (the short form)
  double hold_s = 0.0;    // after clamping
  int pattern_count = 1;  // planned, also when a stop cut the run short
  std::int64_t errors = 0;
  std::vector<ClearHoldPhase> phases;
  double duration_s = 0.0;
  bool stopped = false;
  bool passed = true;
  std::string message;
};

// Keys: mode ("vram_clear_hold"), skipped, hold_s, pattern_count, errors, phases (pattern,
// hold_s, errors, stopped), duration_s, stopped, passed, message. A skipped hold has the short
// form without pattern_count and stopped.
common::Json to_json(const ClearHoldResult& r);
// Tolerant reader of either form; wrong types and unknown keys are ignored.
ClearHoldResult clear_hold_from_json(const common::Json& j);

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
