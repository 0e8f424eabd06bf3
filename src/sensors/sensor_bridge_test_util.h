// Test-only: the scripted stand-in for the sensor helper (testdata/sensor_bridge), short time
// constants for bridges that read it, and waiting for a condition that another thread brings
// about.
#pragma once

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/numbers.h"
#include "common/text.h"
#include "platform/processes.h"
#include "sensors/sensor_bridge.h"
#include "testing/test_util.h"

namespace orvo::sensors::testing_support {

namespace fs = std::filesystem;

using orvo::testing::slurp;

// The stand-in helper in a folder of its own, playing the plan written beside it.
class FakeHelper {
 public:
  FakeHelper() {
    orvo::testing::write_script(path(),
                                slurp(ORVO_TESTDATA "/sensor_bridge/fake_sensor_helper.sh"));
  }
  // The plan of every start, or (start > 0) of that start only.
  void plan(const std::string& lines, int start = 0) const {
    const std::string name = start > 0 ? "plan" + std::to_string(start) + ".txt" : "plan.txt";
    orvo::testing::write_text(dir_ / name, lines);
  }
  fs::path path() const { return dir_ / "SensorHelper"; }
  const fs::path& dir() const { return dir_.path(); }
  // The process id of each start so far.
  std::vector<long> starts() const {
    std::vector<long> pids;
    for (const auto& line : common::split_lines(slurp(dir_ / "starts.txt"))) {
      if (const auto pid = common::parse_int(line)) pids.push_back(static_cast<long>(*pid));
    }
    return pids;
  }

 private:
  orvo::testing::TempDir dir_;
};

// Time constants short enough for tests. The no-data time-out stays long unless a test is about
// it, so that a slow machine never turns a quiet stand-in into a hung one.
inline constexpr double kShortNoDataTimeout = 1.0;

inline BridgeConfig quick_config() {
  BridgeConfig c;
  c.timing.no_data_timeout_s = 30.0;
  c.timing.first_backoff_s = 0.05;
  c.timing.max_backoff_s = 0.2;
  c.timing.line_wait_s = 0.05;
  c.timing.terminate_wait_s = 0.5;
  c.timing.monitor_poll_s = 0.05;
  c.timing.monitor_grace_s = 0.3;
  c.timing.system_poll_s = 0.05;
  c.is_admin = [] { return false; };
  return c;
}

inline BridgeConfig quick_config(const FakeHelper& helper) {
  BridgeConfig c = quick_config();
  c.helper_path = helper.path();
  return c;
}

template <typename Pred>
bool wait_until(Pred pred, double seconds = 15.0) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

// The process has ended (a zombie that nobody reaped yet counts as ended).
inline bool process_gone(long pid) {
  const auto stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

}  // namespace orvo::sensors::testing_support
