#include "inventory/gpu_bus_width.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace orvo::inventory {
namespace {

TEST(GpuBusWidth, FromKnownModelsAndSizes) {
  struct Case {
    const char* name;
    std::optional<double> vram_mb;
    int bits;
  };
  const Case cases[] = {
      // A longer model text wins over the shorter one it contains.
      {"NVIDIA GeForce RTX 3060 Ti", 8192, 256},
      {"NVIDIA GeForce RTX 3060", 12288, 192},
      {"GeForce GTX 1080 Ti", 11264, 352},
      // The Ti row holds only for its size; the plain row then matches the name.
      {"GeForce GTX 1080 Ti", 8192, 256},
      {"NVIDIA GeForce GTX 1070", 8192 + 511, 256},
      // 512 MB away no row matches, and the size decides.
      {"NVIDIA GeForce GTX 1070", 16384, 384},
      {"NVIDIA GeForce GTX 1070", 8192 + 512, 256},
      {"nvidia geforce rtx 4090", 24564, 384},
      {"GeForce GTX 1650 SUPER", 4096, 128},
      // Names no row knows: by size.
      {"AMD Radeon RX 6600 XT", 6 * 1024, 256},
      {"AMD Radeon RX 580", 4 * 1024, 192},
      {"Intel(R) UHD Graphics 620", 2 * 1024, 128},
      {"Radeon Pro", 10000, 384},
      {"Radeon Pro", 9999.9, 256},
      {"Radeon Pro", 7000, 256},
      {"Radeon Pro", 5000, 256},
      {"Radeon Pro", 4999, 192},
      {"Radeon Pro", 3000, 192},
      {"Radeon Pro", 2999, 128},
      {"N/D", std::nullopt, 128},
      {"N/D", 0, 128},
      {"N/D", std::nan(""), 128},
      {"N/D", 1e308, 384},
      // GTX 1080 with a size far from 8 GB: no row, then by size.
      {"GeForce GTX 1080", 4096, 192},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(estimate_bus_width(c.name, c.vram_mb), c.bits)
        << c.name << " " << c.vram_mb.value_or(-1);
  }
}

}  // namespace
}  // namespace orvo::inventory
