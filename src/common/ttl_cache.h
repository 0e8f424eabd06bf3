// A value cached for a fixed time on a monotonic clock. The age counts from the moment the query
// began, an empty answer is cached like any other, and "never queried" is a state of its own.
// The stored value is guarded by a mutex; the refresh itself runs unlocked, so two callers may
// both refresh and the value stored last stays.
#pragma once

#include <mutex>
#include <optional>
#include <utility>

#include "common/clock.h"

namespace orvo::common {

template <typename T>
class TtlCache {
 public:
  explicit TtlCache(double ttl_s, MonotonicClock clock = steady_seconds)
      : ttl_s_(ttl_s), clock_(std::move(clock)) {}

  // The cached value while it is younger than the time limit, else the result of refresh().
  template <typename F>
  T get(F&& refresh, bool force = false) {
    {
      std::lock_guard lock(mu_);
      if (!force && value_ && clock_() - stamp_ < ttl_s_) return *value_;
    }
    const double began = clock_();
    T fresh = refresh();
    std::lock_guard lock(mu_);
    value_ = fresh;
    stamp_ = began;
    return fresh;
  }

  // The cached value whatever its age; nullopt when never queried.
  std::optional<T> peek() const {
    std::lock_guard lock(mu_);
    return value_;
  }
  bool never_queried() const {
    std::lock_guard lock(mu_);
    return !value_.has_value();
  }
  void clear() {
    std::lock_guard lock(mu_);
    value_.reset();
  }

 private:
  double ttl_s_;
  MonotonicClock clock_;
  mutable std::mutex mu_;
  std::optional<T> value_;
  double stamp_ = 0;
};

}  // namespace orvo::common
