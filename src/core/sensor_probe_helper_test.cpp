#include "core/sensor_probe_helper.h"

#include <gtest/gtest.h>

namespace orvo::core::sensor_probe {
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

}  // namespace
}  // namespace orvo::core::sensor_probe
