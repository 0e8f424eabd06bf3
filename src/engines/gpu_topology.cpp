/*
 * Divides a pool of buffers, seen as one long address range, into labelled regions. The bus width
 * gives the number of segments; a cursor then moves through the pool while locate turns each
 * global position into a buffer and an offset. A segment that crosses a buffer's end is cut into
 * pieces, so a region never spans two buffers. The channel and bank accessors read their answers
 * back out of the label, so the label format and those parsers must change together.
 */
#include "engines/gpu_topology.h"

#include <fmt/format.h>

#include <algorithm>

namespace orvo::engines {
namespace {

// Rounds down to whole 4-byte words: 7 gives 4, 3 gives 0. Negative input gives 0.
constexpr std::int64_t align4(std::int64_t v) { return v < 0 ? 0 : v - v % 4; }

// Two segments share a letter, so the limit of 24 segments reaches channel 11, the letter L.
std::string channel_letter(int channel) {
  if (channel < 26) return std::string(1, static_cast<char>('A' + channel));
  return fmt::format("X{}", channel);
}

struct Place {
  int buffer_index = 0;
  std::int64_t offset = 0;  // inside the buffer
  std::int64_t room = 0;    // bytes from offset to the buffer's end
};

// The buffer that holds a global offset; at or past the end it is the last buffer's last word,
// so a caller never walks off the pool.
Place locate(const std::vector<std::pair<int, std::int64_t>>& buffers, std::int64_t cursor) {
  std::int64_t start = 0;
  for (const auto& [index, raw_size] : buffers) {
    const std::int64_t size = std::max<std::int64_t>(raw_size, 0);
    // With buffers of 40 and 24 bytes, cursor 40 fails 40 < 40 and lands in the second at offset 0
    // with room 24. Empty and negative sizes are passed over the same way.
    if (cursor < start + size) return {index, cursor - start, size - (cursor - start)};
    start += size;
  }
  // Needs at least one buffer; build_pool_regions returns early for an empty list.
  const auto& [index, raw_size] = buffers.back();
  const std::int64_t size = std::max<std::int64_t>(raw_size, 0);
  const std::int64_t offset = std::max<std::int64_t>(size - 4, 0);
  return {index, offset, size - offset};
}

}  // namespace

std::string VramRegion::channel() const {
  const auto us = label.find('_');
  if (us == std::string::npos || us + 1 >= label.size()) return "?";
  return label.substr(us + 1, 1);
}

int VramRegion::bank() const {
  const auto us = label.find('_');
  if (us == std::string::npos || us + 1 >= label.size()) return 0;
  const char last = label.back();
  return last >= '0' && last <= '9' ? last - '0' : 0;
}

std::vector<VramRegion> build_pool_regions(const std::vector<std::pair<int, std::int64_t>>& buffers,
                                           int bus_width) {
  std::vector<VramRegion> out;
  std::int64_t total = 0;
  for (const auto& b : buffers) total += std::max<std::int64_t>(b.second, 0);
  if (buffers.empty() || total < 4) return out;

  // A 352-bit bus gives 11 segments; zero or negative widths are raised to 2, and 1024 bits (32)
  // is lowered to 24.
  std::int64_t count = std::clamp(bus_width / 32, 2, 24);
  std::int64_t segment = align4(total / count);
  // Too small for one word per segment, so the count shrinks instead: 12 bytes over 8 segments
  // become 3 segments of 4.
  if (segment < 4) {
    segment = 4;
    count = std::max<std::int64_t>(1, total / 4);
  }

  auto add = [&](std::string label, const Place& at, std::int64_t size, std::int64_t global) {
    // The index is the list size before the push, so it counts regions, not segments, once a
    // segment has been split.
    out.push_back(
        {std::move(label), at.buffer_index, at.offset, size, global, static_cast<int>(out.size())});
  };

  std::int64_t cursor = 0;
  for (std::int64_t index = 0; index < count; ++index) {
    const bool last = index == count - 1;
    // Banks alternate 1, 0 within a letter. The last segment of an odd count has no partner and
    // takes bank 0.
    const int bank = (last && count % 2 == 1) ? 0 : (index % 2 == 0 ? 1 : 0);
    const std::string label =
        fmt::format("R{:02d}_{}{}", index, channel_letter(static_cast<int>(index / 2)), bank);
    const std::int64_t size = align4(last ? total - cursor : segment);
    if (size < 4) break;

    const Place at = locate(buffers, cursor);
    if (at.room >= size) {
      add(label, at, size, cursor);
      cursor += size;
      continue;
    }
    const std::int64_t first = align4(at.room);
    if (first < 4) {
      cursor += size;  // no room for even one word here: the segment gets no region
      continue;
    }
    add(label + "a", at, first, cursor);
    cursor += first;
    std::int64_t remaining = size - first;
    // Pieces after the first get b, c and so on. A segment may run through several small buffers,
    // so the position is looked up again for each piece.
    for (int piece = 1; remaining >= 4; ++piece) {
      const Place next = locate(buffers, cursor);
      const std::int64_t take = align4(std::min(remaining, next.room));
      if (take < 4) break;
      add(label + static_cast<char>('a' + piece), next, take, cursor);
      cursor += take;
      remaining -= take;
    }
  }
  return out;
}

// With one buffer no segment can cross a boundary, so these labels never carry a piece letter.
std::vector<VramRegion> build_partitions(std::int64_t vram_bytes, int bus_width) {
  return build_pool_regions({{0, vram_bytes}}, bus_width);
}

}  // namespace orvo::engines
