/*
 * Fills the buffers of a VRAM pool with one word, then counts the words that no longer match it.
 * The clear hold puts an idle wait between the two steps and repeats this for each pattern, while
 * the hold-word functions run them separately. All of them take raw buffer handles from the pool
 * through hold_buffers and use the same fill and verify helpers. The caller's mismatch counter is
 * reused for one buffer after another, so these calls must not overlap.
 */
#include "engines/gpu_engine_hold.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "common/numbers.h"
#include "engines/gpu_options.h"

namespace orvo::engines {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Calling an empty std::function throws, so an empty stop test is treated as not set.
bool stop_set(const StopTest& stop) { return stop && stop(); }

void tick(const HoldTick& on_tick, const std::string& label, double held, double hold) {
  if (!on_tick) return;
  try {
    on_tick(label, held, hold);
  } catch (...) {
    // A failing progress report must not end the hold.
  }
}

// Leaves the pool untouched for `hold` seconds, testing the stop every 0.25 s and reporting
// progress at the start and then every 5 s or more.
void idle_wait(const std::string& label, double hold, const ClearHoldOptions& o) {
  const auto t0 = Clock::now();
  tick(o.on_tick, label, 0.0, hold);
  double last_tick = 0.0;
  for (;;) {
    const double held = seconds_since(t0);
    if (held >= hold || stop_set(o.stop_event)) return;
    // The last sleep is cut to the time left: a hold of 0.6 s sleeps 0.25, 0.25 and about 0.1 s.
    std::this_thread::sleep_for(std::chrono::duration<double>(std::min(0.25, hold - held)));
    const double now = seconds_since(t0);
    // Counted from the last tick sent, not from a fixed grid. A hold shorter than 5 s normally
    // gets the starting tick only.
    if (now - last_tick >= 5.0) {
      tick(o.on_tick, label, now, hold);
      last_tick = now;
    }
  }
}

}  // namespace

namespace detail {

void fill_buffers(const GpuProgram& program, cl_command_queue queue, std::size_t work_items,
                  const std::vector<HoldBuffer>& buffers, std::uint32_t value) {
  for (const auto& b : buffers) {
    launch(program, queue, "fill_const", work_items,
           {b.buffer, cl_uint{value}, cl_ulong{b.size_bytes / 4}});
  }
  // One wait covers all the fills. Without it the idle time could start while the device is still
  // writing.
  finish(queue);
}

std::int64_t verify_buffers(const GpuProgram& program, cl_command_queue queue, cl_mem counter,
                            std::size_t work_items, const std::vector<HoldBuffer>& buffers,
                            std::uint32_t value) {
  // Each buffer is counted by its own launch and added here in 64 bits, so the total is not bound
  // to the device counter's width.
  std::int64_t total = 0;
  for (const auto& b : buffers) {
    total += count_mismatches(program, queue, counter, "verify_const", work_items,
                              {b.buffer, cl_uint{value}, cl_ulong{b.size_bytes / 4}, counter});
  }
  return total;
}

ClearHoldResult clear_hold(const GpuProgram& program, cl_command_queue queue,
                           std::size_t work_items, const std::vector<HoldBuffer>& buffers,
                           cl_mem counter, const ClearHoldOptions& o) {
  const auto t0 = Clock::now();
  ClearHoldResult r;
  // A hold time that is not a number is no hold at all.
  r.hold_s = std::isnan(o.hold_s) ? 0.0 : std::clamp(o.hold_s, 0.0, 1800.0);
  // Returns before any fill, so the pool keeps its contents.
  if (r.hold_s <= 0.0) {
    r.skipped = true;
    r.hold_s = 0.0;
    r.message = "Hold VRAM claro: desligado";
    return r;
  }
  r.pattern_count = std::clamp(o.pattern_count, 1, 2);
  struct Pattern {
    std::uint32_t value;
    const char* label;
  };
  // The order matters: a count of 1 runs all-ones only.
  const Pattern patterns[] = {{0xFFFFFFFFu, "all-1s"}, {0x00000000u, "all-0s"}};
  for (int i = 0; i < r.pattern_count; ++i) {
    const Pattern& p = patterns[i];
    // A stop seen here leaves no phase for this pattern, because nothing has been written yet.
    if (stop_set(o.stop_event)) break;
    fill_buffers(program, queue, work_items, buffers, p.value);
    idle_wait(p.label, r.hold_s, o);
    if (stop_set(o.stop_event)) {
      // Nothing was verified, so the error count is empty rather than 0. The phase lists the hold
      // time asked for, not the time reached.
      r.phases.push_back({p.label, r.hold_s, std::nullopt, true});
      break;
    }
    const std::int64_t errors =
        verify_buffers(program, queue, counter, work_items, buffers, p.value);
    r.errors += errors;
    r.phases.push_back({p.label, r.hold_s, errors, false});
    if (errors > 0) tick(o.on_tick, p.label, r.hold_s, r.hold_s);
  }
  // Read once more, so a stop that arrives during the last verify still denies the pass even
  // though every phase was counted.
  r.stopped = stop_set(o.stop_event);
  r.passed = r.errors == 0 && !r.stopped;
  const std::string hold_text = common::format_fixed(r.hold_s, 0);
  // Errors come before the stop: if all-ones fails and the stop comes during all-zeros, the
  // message reports the errors and `stopped` is still true.
  if (r.errors > 0) {
    r.message = fmt::format("Hold VRAM claro: {} erro(s) após {}s", r.errors, hold_text);
  } else if (r.stopped) {
    r.message = "Hold VRAM claro: cancelado";
  } else {
    r.message =
        fmt::format("Hold VRAM claro OK · {}s × {} padrão(ões)", hold_text, r.phases.size());
  }
  r.duration_s = common::round_half_even(seconds_since(t0), 3);
  return r;
}

std::vector<HoldBuffer> hold_buffers(const VramPool& pool) {
  std::vector<HoldBuffer> out;
  for (const VramBuffer& b : pool.buffers) {
    // A released buffer has no memory left to hold anything.
    if (b.handle && b.size_bytes >= 4)
      out.push_back(
          {static_cast<cl_mem>(b.handle.get()), static_cast<std::uint64_t>(b.size_bytes)});
  }
  return out;
}

}  // namespace detail

void restore_hold_pool(const GpuProgram& program, cl_command_queue queue, std::size_t work_items,
                       const VramPool& pool) {
  // The list is built afresh on each call, so buffers released since the last one drop out.
  detail::fill_buffers(program, queue, work_items, detail::hold_buffers(pool), HOLD_PATTERN);
}

std::int64_t verify_hold_pool(const GpuProgram& program, cl_command_queue queue, cl_mem counter,
                              std::size_t work_items, const VramPool& pool) {
  return detail::verify_buffers(program, queue, counter, work_items, detail::hold_buffers(pool),
                                HOLD_PATTERN);
}

ClearHoldResult run_clear_vram_hold(const GpuProgram& program, cl_command_queue queue,
                                    std::size_t work_items, const VramPool& pool, cl_mem counter,
                                    const ClearHoldOptions& options) {
  // The pool object is const but its device memory is overwritten. A later verify_hold_pool
  // expects HOLD_PATTERN again, so restore_hold_pool has to run first.
  return detail::clear_hold(program, queue, work_items, detail::hold_buffers(pool), counter,
                            options);
}

}  // namespace orvo::engines
