#include "sensors/gpu_sensors.h"

#include <gtest/gtest.h>

namespace orvo::sensors {
namespace {

const std::filesystem::path kHwmon = std::filesystem::path(ORVO_TESTDATA) / "hwmon";

TEST(GpuSensors, GraphicsChipsGiveTheCardsTemperatureAndPower) {
  struct Case {
    const char* tree;
    GpuSensorReading want;
  };
  const Case cases[] = {
      // amdgpu: edge 56 °C (junction 59 and memory 54 are not the card's reading), PPT 36 W.
      {"lact_amd_rx6900xt", {56.0, 36.0}},
      // xe: package 56 °C; the driver gives an energy counter, not a power reading.
      {"lact_intel_a380_xe", {56.0, std::nullopt}},
      // CPU, board and radio chips only.
      {"node_exporter/sys/class/hwmon", {}},
      {"telegraf_nvme_k10temp", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tree);
    EXPECT_EQ(detail::read_hwmon_gpu(kHwmon / c.tree), c.want);
  }
  EXPECT_EQ(detail::read_hwmon_gpu(kHwmon / "nonexistent"), GpuSensorReading{});
}

TEST(GpuSensors, AMonitorPayloadGivesItsGpuFiguresWhenPlausible) {
  EXPECT_EQ(detail::gpu_reading_of({{"gpu_temperature_c", 67.5}, {"gpu_power_w", "142.5"}}),
            (GpuSensorReading{67.5, 142.5}));
  EXPECT_EQ(detail::gpu_reading_of({{"gpu_temperature_c", 0}, {"gpu_power_w", nullptr}}),
            GpuSensorReading{});
  EXPECT_EQ(detail::gpu_reading_of(common::Json::array()), GpuSensorReading{});
}

}  // namespace
}  // namespace orvo::sensors
