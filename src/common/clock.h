// Monotonic time as seconds, injectable so caches and timers can be tested on a fake clock.
#pragma once

#include <chrono>
#include <functional>

namespace orvo::common {

using MonotonicClock = std::function<double()>;

inline double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A manual clock for tests: now() returns what advance() made of it.
class FakeClock {
 public:
  explicit FakeClock(double start = 1000.0) : now_(start) {}
  double now() const { return now_; }
  void advance(double seconds) { now_ += seconds; }
  MonotonicClock fn() {
    return [this] { return now_; };
  }

 private:
  double now_;
};

}  // namespace orvo::common
