/*
 * Scans meminfo text line by line for two keys and adds their values in bytes. A value that cannot
 * be used counts as if its line were absent: without MemAvailable there is no answer, without
 * SwapFree the swap counts as 0.
 */
#include "platform/memory_lock.h"

#include <limits>
#include <string>

#include "common/numbers.h"
#include "common/text.h"

namespace orvo::platform::detail {

std::optional<std::uint64_t> commit_room_from_meminfo(std::string_view meminfo) {
  std::optional<std::uint64_t> available;
  std::uint64_t swap_free = 0;
  for (const auto& line : common::split_lines(meminfo)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string_view key = std::string_view(line).substr(0, colon);
    if (key != "MemAvailable" && key != "SwapFree") continue;
    // Trimming first drops the padding before the number: "   100 kB" gives "100", hence 102400
    // bytes.
    const auto fields = common::split(common::trim(line.substr(colon + 1)), ' ');
    const auto kib = common::parse_int(fields.empty() ? std::string() : fields[0]);
    if (!kib || *kib < 0) continue;
    const auto limit = std::numeric_limits<std::uint64_t>::max() / 2048;  // keeps the sum exact
    // Each value is capped just below 2^63 bytes, so adding two cannot wrap around.
    const std::uint64_t bytes = static_cast<std::uint64_t>(*kib) > limit
                                    ? limit * 1024
                                    : static_cast<std::uint64_t>(*kib) * 1024;
    if (key == "MemAvailable") {
      available = bytes;
    } else {
      swap_free = bytes;
    }
  }
  if (!available) return std::nullopt;
  return *available + swap_free;
}

}  // namespace orvo::platform::detail
