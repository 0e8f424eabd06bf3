// Logical layout of the VRAM under test. The program cannot see physical memory chips, so it
// works from the memory bus width (inventory/gpu_bus_width.h) and divides the pool into one region
// per 32 bits of bus. The regions are names for address ranges of the pool, never a claim about a
// physical chip. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orvo::engines {

// One logical region of a pool: an address range inside a single buffer.
struct VramRegion {
  std::string label;  // R00_A1, R01_A0, ...; a segment split over buffers gets a, b, ... (R02_B1a)
  int buffer_index = 0;
  std::int64_t offset_bytes = 0;         // inside that buffer
  std::int64_t size_bytes = 0;           // a multiple of 4
  std::int64_t global_offset_bytes = 0;  // over the pool's buffers laid end to end
  int index = 0;                         // position in the region list

  // The first character after the underscore; "?" when there is none.
  std::string channel() const;
  // The last character after the underscore as a digit; 0 when it is not one (split pieces).
  int bank() const;
  bool operator==(const VramRegion&) const = default;
};
using VramPartition = VramRegion;

// Regions over a pool given as (buffer index, size in bytes) pairs in pool order: one segment per
// 32 bits of bus (2 to 24), contiguous and gap-free, each region inside one buffer, the last
// segment taking the remainder. Empty for a pool below 4 bytes.
std::vector<VramRegion> build_pool_regions(const std::vector<std::pair<int, std::int64_t>>& buffers,
                                           int bus_width);

// The regions of a pool made of the single buffer (0, vram_bytes).
std::vector<VramRegion> build_partitions(std::int64_t vram_bytes, int bus_width);

}  // namespace orvo::engines
