// How the capture waits for the sensor bridge's first reading: the bridge of a fresh process
// still has to start its sensor program, so the capture asks again for a while, but stops at
// once when the bridge says the program needs administrator rights (waiting will not help).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/clock.h"
#include "common/text.h"
#include "sensors/sensor_bridge.h"
#include "sensors/sensor_probe.h"

namespace orvo::sensors::sensor_probe::detail {

struct HelperWait {
  std::function<void(double seconds)> sleep;
  common::MonotonicClock clock;
  double wait_s = HELPER_WAIT_S;
  double poll_s = HELPER_POLL_S;
};

// The last snapshot asked for: the first available one, the first whose error mentions
// administrator rights, or the one current when wait_s has passed. Snapshot has `available`
// and an optional `error` text.
template <typename Snapshot>
Snapshot wait_for_reading(const std::function<Snapshot()>& ask, const HelperWait& wait) {
  const double start = wait.clock();
  Snapshot snap = ask();
  while (wait.clock() - start < wait.wait_s) {
    snap = ask();
    if (snap.available) break;
    if (snap.error && common::to_lower(*snap.error).find("admin") != std::string::npos) break;
    wait.sleep(wait.poll_s);
    snap = ask();
    if (snap.available) break;
  }
  return snap;
}

// The sensor_helper member of a snapshot: its availability, error, source, fan and control rows,
// board temperatures, CPU package temperature, and the first 40 of all temperatures and of the
// CPU sensors.
common::Json helper_member(const SensorSnapshot& s);

// The member when the bridge cannot be asked at all.
common::Json helper_unavailable(std::string_view error);

}  // namespace orvo::sensors::sensor_probe::detail
