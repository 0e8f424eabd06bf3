/*
 * Turns a stream of telemetry samples into a throttling state. Each update derives a clock ratio,
 * advances or resets counters of consecutive samples, and lets those counters switch the active
 * flag; severity, cause and message are then worked out afresh for the current sample. An event is
 * attached when the result differs from the one remembered from the update before. The counters
 * make the order of the samples matter, so they must be fed in as they were taken.
 */
#include "sensors/throttling.h"

#include <chrono>
#include <cmath>
#include <stdexcept>

#include "common/numbers.h"

namespace orvo::sensors {
namespace {

// Treats NaN as a missing reading. Without this a NaN clock would pass through std::max(0.0, NaN)
// as 0.0 and look like the most severe throttling.
std::optional<double> known(const std::optional<double>& v) {
  if (v && !std::isnan(*v)) return v;
  return std::nullopt;
}

double now_epoch_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string_view explanation(ThrottleReason r) {
  switch (r) {
    case ThrottleReason::thermal_and_power:
      return "temperatura próxima do limite e possível restrição de energia";
    case ThrottleReason::thermal:
      return "temperatura próxima do limite";
    case ThrottleReason::power:
      return "bateria ou alerta do adaptador";
    // Reached for undetermined; update asks for an explanation only while active, when the reason
    // is never none.
    default:
      return "causa não determinada pela telemetria disponível";
  }
}

}  // namespace

std::string_view to_text(ThrottleSeverity s) {
  switch (s) {
    case ThrottleSeverity::moderate:
      return "moderate";
    case ThrottleSeverity::severe:
      return "severe";
    default:
      return "none";
  }
}

std::string_view to_text(ThrottleReason r) {
  switch (r) {
    case ThrottleReason::thermal_and_power:
      return "thermal_and_power";
    case ThrottleReason::thermal:
      return "thermal";
    case ThrottleReason::power:
      return "power";
    case ThrottleReason::undetermined:
      return "undetermined";
    default:
      return "none";
  }
}

std::string_view to_text(ThrottleTransition t) {
  switch (t) {
    case ThrottleTransition::entered:
      return "entered";
    case ThrottleTransition::recovered:
      return "recovered";
    default:
      return "changed";
  }
}

common::Json to_json(const ThrottleChange& c) {
  common::Json j = common::Json::object();
  j["timestamp"] = c.timestamp;
  j["transition"] = to_text(c.transition);
  j["active"] = c.active;
  j["severity"] = to_text(c.severity);
  j["reason"] = to_text(c.reason);
  j["probable_prochot"] = c.probable_prochot;
  return j;
}

common::Json to_json(const ThrottleState& s) {
  common::Json j = common::Json::object();
  j["active"] = s.active;
  j["severity"] = to_text(s.severity);
  j["clock_ratio"] = common::opt(s.clock_ratio);
  j["reason"] = to_text(s.reason);
  j["probable_prochot"] = s.probable_prochot;
  j["thermal"] = s.thermal;
  j["power_related"] = s.power_related;
  j["message"] = s.message;
  j["event"] = s.event ? to_json(*s.event) : common::Json(nullptr);
  return j;
}

ThrottleAnalyzer::ThrottleAnalyzer(double max_clock_mhz, double temp_limit_c)
    : max_clock_mhz_(max_clock_mhz), temp_limit_c_(temp_limit_c) {
  // NaN and infinity are refused with the same words: either would make every ratio meaningless.
  if (!(max_clock_mhz > 0.0) || !std::isfinite(max_clock_mhz)) {
    throw std::invalid_argument("max_clock_mhz must be greater than zero");
  }
  if (!(temp_limit_c > 0.0) || !std::isfinite(temp_limit_c)) {
    throw std::invalid_argument("temp_limit_c must be greater than zero");
  }
}

// With a maximum of 4000 MHz and a load of 90 %, 2400 MHz gives a ratio of 0.60 and counts as
// evidence. The third such sample in a row makes the state active, and it then takes three in a
// row at 3120 MHz (0.78) or more to leave it.
ThrottleState ThrottleAnalyzer::update(const ThrottleSample& sample) {
  const double now = sample.timestamp ? *sample.timestamp : now_epoch_seconds();
  const auto load = known(sample.cpu_percent);
  const auto clock = known(sample.clock_mhz);
  const auto temp = known(sample.temp_c);

  std::optional<double> ratio;
  // Negative clocks are raised to 0, but a ratio above 1 is kept, as a boosted clock may exceed
  // the given maximum.
  if (clock) ratio = std::max(0.0, *clock / max_clock_mhz_);

  const bool high_load = load && *load >= HIGH_LOAD_PERCENT;
  const bool evidence = high_load && ratio && *ratio <= ENTER_CLOCK_RATIO;
  const bool severe_evidence = evidence && *ratio <= SEVERE_CLOCK_RATIO;
  // One sample without evidence sets the count back to 0, so the samples must be consecutive.
  evidence_count_ = evidence ? evidence_count_ + 1 : 0;
  severe_count_ = severe_evidence ? severe_count_ + 1 : 0;

  // A clock between the two thresholds under high load is neither: both counters start over, so
  // a CPU hovering there neither enters nor leaves the throttled state.
  const bool recovery =
      (ratio && (*ratio >= EXIT_CLOCK_RATIO || !high_load)) || (load && *load < HIGH_LOAD_PERCENT);
  // A load below 70 % counts as recovery even without a clock, and so does a known clock when the
  // load is missing. A sample with neither reading clears all three counters and leaves the active
  // flag as it was.
  recovery_count_ = recovery ? recovery_count_ + 1 : 0;

  if (!active_ && evidence_count_ >= ENTER_SAMPLES) {
    active_ = true;
    recovery_count_ = 0;
  } else if (active_ && recovery_count_ >= RECOVERY_SAMPLES) {
    active_ = false;
    evidence_count_ = 0;
    severe_count_ = 0;
  }

  // Starts from defaults, so an inactive state carries no severity, reason or cause flags. The
  // signature comparison below relies on that.
  ThrottleState st;
  st.active = active_;
  st.clock_ratio = ratio;
  if (active_) {
    // The margin widens the limit downwards: with 90 °C, 85 °C already counts as thermal.
    st.thermal = temp && *temp >= temp_limit_c_ - THERMAL_MARGIN_C;
    const bool warned = sample.adapter_warning && !sample.adapter_warning->empty();
    // An unknown AC state is not taken for battery power, and an empty warning is no warning.
    st.power_related = (sample.on_ac && !*sample.on_ac) || warned;
    // Needs three severe samples in a row, whereas the severity below follows the current ratio
    // alone. A first drop to 0.30 is therefore severe at once but not yet a probable PROCHOT.
    st.probable_prochot = severe_count_ >= ENTER_SAMPLES && ratio && *ratio <= SEVERE_CLOCK_RATIO;
    st.severity = ratio && *ratio <= SEVERE_CLOCK_RATIO ? ThrottleSeverity::severe
                                                        : ThrottleSeverity::moderate;
    if (st.thermal && st.power_related) {
      st.reason = ThrottleReason::thermal_and_power;
    } else if (st.thermal) {
      st.reason = ThrottleReason::thermal;
    } else if (st.power_related) {
      st.reason = ThrottleReason::power;
    } else {
      st.reason = ThrottleReason::undetermined;
    }
    const std::string why(explanation(st.reason));
    // The ratio may be missing while the state is still active, so the percentage is optional;
    // 0.60 is shown as 60%.
    st.message = ratio ? "Clock baixo sustentado sob carga (" +
                             common::format_fixed(*ratio * 100.0, 0) + "%); " + why + "."
                       : "Clock baixo sustentado sob carga; " + why + ".";
    if (st.probable_prochot) {
      st.message += " PROCHOT provável (heurística); nenhum bit PROCHOT foi lido diretamente.";
    }
  } else {
    st.message = "Sem evidência sustentada de throttling.";
  }

  // The ratio and the message are left out, so a clock moving from 0.60 to 0.58 with nothing else
  // changed raises no event.
  const Signature sig{st.active,           st.severity, st.reason,
                      st.probable_prochot, st.thermal,  st.power_related};
  // The remembered signature starts as inactive, so updates before the first throttling raise no
  // event.
  if (sig != last_) {
    ThrottleTransition t = ThrottleTransition::changed;
    if (sig.active && !last_.active) {
      t = ThrottleTransition::entered;
    } else if (!sig.active) {
      // Inactive signatures are all equal, so a difference here means the previous one was active.
      t = ThrottleTransition::recovered;
    }
    st.event = ThrottleChange{now, t, sig.active, sig.severity, sig.reason, sig.probable_prochot};
    last_ = sig;
  }
  return st;
}

}  // namespace orvo::sensors
