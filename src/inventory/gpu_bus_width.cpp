#include "inventory/gpu_bus_width.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "common/text.h"

namespace orvo::inventory {

int estimate_bus_width(std::string_view gpu_name, std::optional<double> vram_mb) {
  const std::string name = common::to_upper(gpu_name);
  const double raw = vram_mb.value_or(0.0);
  // Whole megabytes, as the catalogue rows are; a size that is not a number counts as unknown.
  const long long mb =
      std::isfinite(raw) ? static_cast<long long>(std::clamp(raw, -1e15, 1e15)) : 0;
  for (const auto& row : KNOWN_BUS) {
    if (name.find(common::to_upper(row.model)) == std::string::npos) continue;
    if (!row.vram_mb || std::llabs(*row.vram_mb - mb) < 512) return row.bits;
  }
  if (mb >= 10000) return 384;
  if (mb >= 7000) return 256;
  if (mb >= 5000) return 256;
  if (mb >= 3000) return 192;
  return 128;
}

}  // namespace orvo::inventory
