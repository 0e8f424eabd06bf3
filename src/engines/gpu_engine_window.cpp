/*
 * Chooses which bytes of a region a cycle scans, splits a window into tiles and runs the March
 * kernels over those tiles. Byte windows are kept to whole 4-byte words, while the March walk
 * counts in words from an offset in the buffer. The walk goes element by element and tile by tile,
 * adding up mismatches until it ends or the stop test fires. The label lookups are independent of
 * the scan and touch no device.
 */
#include "engines/gpu_engine_window.h"

#include <algorithm>
#include <cmath>

#include "engines/gpu_options.h"

namespace orvo::engines {

CoverageWindow coverage_window(std::int64_t region_bytes, double percent, std::int64_t cycle) {
  const std::int64_t size = std::max<std::int64_t>(0, region_bytes) / 4 * 4;
  if (size == 0) return {};
  // NaN is tested first because clamp would let it through, and converting NaN to an integer is
  // undefined.
  const double pct = std::isnan(percent) ? 100.0 : std::clamp(percent, 1.0, 100.0);
  std::int64_t length = static_cast<std::int64_t>(static_cast<double>(size) * pct / 100.0) / 4 * 4;
  length = std::min(std::max<std::int64_t>(length, 4), size);
  if (length == size) return {0, size};
  const std::int64_t last = size - length;
  // The modulus is last + 4 so that the final start, last itself, can be reached. For 1000 bytes
  // at 30 %, length is 300 and last 700, so cycle 3 starts at 900 mod 704 = 196.
  const std::int64_t modulus = last + 4;
  // (cycle * length) mod (last + 4), taken without overflow and never negative.
  const __int128 product = static_cast<__int128>(cycle) * length;
  std::int64_t start = static_cast<std::int64_t>(((product % modulus) + modulus) % modulus);
  start = std::min(start / 4 * 4, last) / 4 * 4;
  return {start, length};
}

std::vector<MarchTile> march_tiles(std::uint64_t n) {
  std::vector<MarchTile> tiles;
  for (std::uint64_t first = 0; first < n; first += TILE_WORDS)
    tiles.push_back({first, std::min<std::uint64_t>(TILE_WORDS, n - first)});
  return tiles;
}

std::int64_t run_march_segment(const GpuProgram& program, cl_command_queue queue, cl_mem buffer,
                               cl_mem counter, std::size_t work_items, std::uint64_t off,
                               std::int64_t n, const StopTest& stop_event) {
  if (n <= 0) return 0;
  struct Element {
    const char* kernel;
    bool descending;
    bool reads;
  };
  // Each reading element expects the value the one before it left, so the order cannot change
  // without good memory being counted as bad.
  static constexpr Element kElements[] = {
      {"march_w0_tile", false, false},  {"march_r0w1_tile", false, true},
      {"march_r1w0_tile", false, true}, {"march_r0w1_tile", true, true},
      {"march_r1w0_tile", true, true},  {"march_r0_tile", false, true},
  };
  const std::vector<MarchTile> tiles = march_tiles(static_cast<std::uint64_t>(n));
  std::int64_t errors = 0;
  for (const Element& e : kElements) {
    for (std::size_t k = 0; k < tiles.size(); ++k) {
      if (stop_event && stop_event()) return errors;
      // Descending elements run the same kernels with the same arguments, so only the tile order
      // is reversed: three tiles go 2, 1, 0.
      const MarchTile& t = tiles[e.descending ? tiles.size() - 1 - k : k];
      const std::size_t global = launch_size(work_items, t.words);
      const cl_ulong tile_off = off + t.first;
      if (e.reads) {
        errors += count_mismatches(program, queue, counter, e.kernel, global,
                                   {buffer, tile_off, cl_ulong{t.words}, counter});
      } else {
        launch(program, queue, e.kernel, global, {buffer, tile_off, cl_ulong{t.words}});
        // Waits for the write to end, so the next stop test follows finished work, not merely
        // queued work.
        finish(queue);
      }
    }
  }
  return errors;
}

std::vector<std::string> pattern_labels(std::string_view key) {
  if (key == "solid") return {"solid 0x00000000", "solid 0xFFFFFFFF"};
  if (key == "checker") return {"checkerboard 0x55555555", "checkerboard 0xAAAAAAAA"};
  if (key == "address") return {"address walk (+invert)"};
  if (key == "march") return {"March OpenCL tileado"};
  if (key == "walk") return {"walking 1/0 bits"};
  if (key == "random") return {"PRNG sequence (seeded)"};
  if (key == "mod20") return {"modulo-20 pattern"};
  if (key == "block") return {"block move / rotate"};
  if (key == "fade") return {"bit-fade hold"};
  if (key == "memstress") return {"memstress bandwidth"};
  return {};
}

// A repeated key repeats its labels, and an unknown one adds nothing.
std::vector<std::string> pattern_labels(const std::vector<std::string>& keys) {
  std::vector<std::string> out;
  for (const auto& key : keys) {
    for (auto& label : pattern_labels(key)) out.push_back(std::move(label));
  }
  return out;
}

}  // namespace orvo::engines
