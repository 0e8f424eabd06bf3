// Sustained CPU throttling seen from the outside: one sample per dashboard tick (load, clock,
// temperature, AC state, charger warning) is turned, with hysteresis, into a state with a severity,
// a probable cause, a Portuguese explanation and an event whenever that picture changes. The
// analyser keeps counters between calls and takes no lock: one thread (the UI's) feeds it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace orvo::sensors {

enum class ThrottleSeverity { none, moderate, severe };
enum class ThrottleReason { none, thermal_and_power, thermal, power, undetermined };
enum class ThrottleTransition { entered, recovered, changed };

std::string_view to_text(ThrottleSeverity s);
std::string_view to_text(ThrottleReason r);
std::string_view to_text(ThrottleTransition t);

struct ThrottleChange {
  double timestamp = 0.0;  // seconds since the epoch
  ThrottleTransition transition = ThrottleTransition::changed;
  bool active = false;
  ThrottleSeverity severity = ThrottleSeverity::none;
  ThrottleReason reason = ThrottleReason::none;
  bool probable_prochot = false;

  bool operator==(const ThrottleChange&) const = default;
};

struct ThrottleState {
  bool active = false;
  ThrottleSeverity severity = ThrottleSeverity::none;
  std::optional<double> clock_ratio{};  // clock / maximum clock, never below 0, may exceed 1
  ThrottleReason reason = ThrottleReason::none;
  bool probable_prochot = false;  // a heuristic: no processor-hot register is read
  bool thermal = false;
  bool power_related = false;
  std::string message;
  std::optional<ThrottleChange> event{};  // only on the update where the state changed

  bool operator==(const ThrottleState&) const = default;
};

common::Json to_json(const ThrottleChange& c);
common::Json to_json(const ThrottleState& s);  // event is null when absent

// One tick of telemetry; every reading may be missing.
struct ThrottleSample {
  std::optional<double> cpu_percent{};
  std::optional<double> clock_mhz{};
  std::optional<double> temp_c{};
  std::optional<bool> on_ac{};
  std::optional<std::string> adapter_warning{};
  std::optional<double> timestamp{};  // seconds since the epoch; now when absent
};

class ThrottleAnalyzer {
 public:
  static constexpr double HIGH_LOAD_PERCENT = 70.0;
  static constexpr double ENTER_CLOCK_RATIO = 0.65;
  static constexpr double EXIT_CLOCK_RATIO = 0.78;
  static constexpr double SEVERE_CLOCK_RATIO = 0.35;
  static constexpr double THERMAL_MARGIN_C = 5.0;
  static constexpr int ENTER_SAMPLES = 3;
  static constexpr int RECOVERY_SAMPLES = 3;

  // Throws std::invalid_argument when either value is not a positive finite number.
  explicit ThrottleAnalyzer(double max_clock_mhz, double temp_limit_c = 90.0);

  ThrottleState update(const ThrottleSample& sample);

  double max_clock_mhz() const { return max_clock_mhz_; }
  double temp_limit_c() const { return temp_limit_c_; }
  // Callers move the limit with the operator's setting, at any time.
  void set_temp_limit_c(double limit) { temp_limit_c_ = limit; }

 private:
  struct Signature {
    bool active = false;
    ThrottleSeverity severity = ThrottleSeverity::none;
    ThrottleReason reason = ThrottleReason::none;
    bool probable_prochot = false;
    bool thermal = false;
    bool power_related = false;
    bool operator==(const Signature&) const = default;
  };

  double max_clock_mhz_;
  double temp_limit_c_;
  int evidence_count_ = 0;
  int severe_count_ = 0;
  int recovery_count_ = 0;
  bool active_ = false;
  Signature last_;
};

}  // namespace orvo::sensors
