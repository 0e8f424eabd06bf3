#include "sensors/sensor_probe_helper.h"

#include <gtest/gtest.h>

#include "sensors/sensor_bridge_detail.h"

namespace orvo::sensors::sensor_probe {
namespace {

struct Reading {
  bool available = false;
  std::optional<std::string> error{};
  int seq = 0;
};

// A bridge whose answers follow the fake clock: still starting until ready_at (when given).
struct FakeBridge {
  common::FakeClock clock;
  std::optional<double> ready_at;
  std::string starting_error = "SensorHelper: preparando Ring0...";
  int asks = 0;
  double slept = 0;

  Reading ask() {
    ++asks;
    if (ready_at && clock.now() - 1000.0 >= *ready_at) return {true, std::nullopt, asks};
    return {false, starting_error, asks};
  }
  Reading run() {
    detail::HelperWait wait;
    wait.clock = clock.fn();
    wait.sleep = [this](double s) {
      slept += s;
      clock.advance(s);
    };
    return detail::wait_for_reading<Reading>([this] { return ask(); }, wait);
  }
};

TEST(HelperWait, StopsAtAReadingOrARightsErrorElseAfterTwelveSeconds) {
  {
    FakeBridge b;
    b.ready_at = 0.0;
    const auto r = b.run();
    EXPECT_TRUE(r.available);
    EXPECT_EQ(b.slept, 0.0);
  }
  {
    FakeBridge b;
    b.ready_at = 3.0;
    const auto r = b.run();
    EXPECT_TRUE(r.available);
    EXPECT_NEAR(b.slept, 3.2, 1e-9);  // four polls of 0.8 s
  }
  {
    FakeBridge b;  // the 60 s time-out text of a helper without rights
    b.starting_error = "SensorHelper não enviou dados a tempo (precisa de administrador)";
    const auto r = b.run();
    EXPECT_FALSE(r.available);
    EXPECT_EQ(r.error, b.starting_error);
    EXPECT_EQ(b.slept, 0.0);
    EXPECT_EQ(r.seq, b.asks);
  }
  {
    FakeBridge b;
    b.starting_error =
        "LibreHardwareMonitor iniciado, mas WMI ainda sem temperatura. Execute como ADMINISTRADOR.";
    b.run();
    EXPECT_EQ(b.slept, 0.0);
  }
  {
    FakeBridge b;  // still starting: about 12 s of waiting, then the current error
    const auto r = b.run();
    EXPECT_FALSE(r.available);
    EXPECT_EQ(r.error, "SensorHelper: preparando Ring0...");
    EXPECT_GE(b.slept, 12.0);
    EXPECT_LT(b.slept, 12.0 + 0.8 + 1e-9);
    EXPECT_EQ(r.seq, b.asks);  // the member is built from the last answer
  }
}

TEST(HelperMember, KeepsTheSnapshotsRowsAndCutsTheLongListsAtForty) {
  SensorSnapshot s;
  s.available = true;
  s.source = "Linux hwmon (embutido)";
  s.cpu_package_temperature_c = 61.5;
  for (int i = 0; i < 45; ++i) {
    SensorRow row;
    row.name = "Temp " + std::to_string(i);
    row.value = 30.0 + i;
    s.all_temperatures.push_back(row);
    s.cpu_sensors.push_back(row);
    if (i < 3) s.fans.push_back(row);
  }
  const auto j = detail::helper_member(s);
  EXPECT_EQ(j["ok"], true);
  EXPECT_TRUE(j["error"].is_null());
  EXPECT_EQ(j["source"], "Linux hwmon (embutido)");
  EXPECT_EQ(j["cpu_package_temperature_c"], 61.5);
  EXPECT_EQ(j["fans"].size(), 3u);
  EXPECT_EQ(j["all_temperatures"].size(), 40u);
  EXPECT_EQ(j["cpu_sensors"].size(), 40u);
  EXPECT_EQ(j["all_temperatures"][39]["name"], "Temp 39");
  EXPECT_TRUE(j["controls"].is_array());
  EXPECT_TRUE(j["motherboard_temperatures"].is_array());

  SensorSnapshot starting;
  starting.error = "SensorHelper: preparando Ring0...";
  const auto k = detail::helper_member(starting);
  EXPECT_EQ(k["ok"], false);
  EXPECT_EQ(k["error"], "SensorHelper: preparando Ring0...");
  EXPECT_TRUE(k["cpu_package_temperature_c"].is_null());
}

TEST(CaptureSensorHelper, ReadsThisProcesssBridgeOverARecordedHwmonTree) {
  sensors::detail::configure_process_bridge([] {
    BridgeConfig c;
    c.system_sensors =
        SystemSensorRoots{ORVO_TESTDATA "/hwmon/node_exporter/sys/class/hwmon", "/nonexistent"};
    return c;
  });
  const auto j = capture_sensor_helper();
  EXPECT_EQ(j["ok"], true) << j.dump();
  EXPECT_EQ(j["source"], "Linux hwmon (embutido)");
  EXPECT_EQ(j["cpu_package_temperature_c"], 55.0);
  ASSERT_EQ(j["fans"].size(), 3u);  // the Apple SMC's stopped fan among them
  EXPECT_EQ(j["fans"][2]["rpm"], 1098.0);
  EXPECT_EQ(j["all_temperatures"].size(), 15u);
  EXPECT_FALSE(j.contains("note"));
}

}  // namespace
}  // namespace orvo::sensors::sensor_probe
