// Monotonic time as seconds, injectable so caches and timers can be tested on a fake clock, and
// the local wall-clock time that reports and file names are stamped with.
#pragma once

#include <chrono>
#include <ctime>
#include <functional>

namespace orvo::common {

using MonotonicClock = std::function<double()>;

inline double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The local time now, in the system's time zone (thread-safe, unlike std::localtime).
std::tm local_now();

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
