// Pieces of the VRAM scan that work on one window of a pool buffer: which part of a region a
// cycle scans (the coverage window), the March sequence walked tile by tile over a window, and the
// report labels of the pattern keys. Used by the scan on the GPU worker's only thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engines/gpu_engine_cl.h"
#include "engines/worker_runtime.h"

namespace orvo::engines {

// Start and length in bytes of the part of a region that `cycle` scans: `percent` (held to 1..100)
// of the region, sliding on by one length per cycle and wrapping; the whole region at 100 %.
struct CoverageWindow {
  std::int64_t start = 0;
  std::int64_t length = 0;
  bool operator==(const CoverageWindow&) const = default;
};
CoverageWindow coverage_window(std::int64_t region_bytes, double percent, std::int64_t cycle);

// The tiles of a March walk over a window of n words: TILE_WORDS each from word 0 of the window,
// the last one shorter. Each is (first word inside the window, word count).
struct MarchTile {
  std::uint64_t first = 0;
  std::uint64_t words = 0;
  bool operator==(const MarchTile&) const = default;
};
std::vector<MarchTile> march_tiles(std::uint64_t n);

// Runs the March sequence (ascending w0; ascending r0w1; ascending r1w0; descending r0w1;
// descending r1w0; ascending r0) over words off..off+n-1 of the buffer, one tile per launch and
// the stop tested before each tile. Returns the mismatches counted up to the end or the stop.
std::int64_t run_march_segment(const GpuProgram& program, cl_command_queue queue, cl_mem buffer,
                               cl_mem counter, std::size_t work_items, std::uint64_t off,
                               std::int64_t n, const StopTest& stop_event);

// The report labels of a pattern key (two for solid and checker, none for an unknown key).
std::vector<std::string> pattern_labels(std::string_view key);
// The labels of all keys, in the order of the keys.
std::vector<std::string> pattern_labels(const std::vector<std::string>& keys);

}  // namespace orvo::engines
