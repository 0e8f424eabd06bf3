#include "engines/gpu_worker_schedule.h"

#include <algorithm>

namespace orvo::engines {

SustainedSchedule::SustainedSchedule(const SustainedSettings& settings, double now,
                                     double last_cycle_end)
    : s_(settings),
      on_s_(settings.pulse_on_s),
      off_s_(settings.pulse_off_s),
      soak_since_(now),
      last_cycle_end_(last_cycle_end),
      last_progress_(now) {
  if (s_.pulsing) pulse_deadline_ = now + s_.pulse_on_s;
}

bool SustainedSchedule::temperature_due(double now) const {
  if (s_.temp_limit_c <= 0) return false;
  return !last_temp_read_ || now - *last_temp_read_ >= kTemperatureReadPeriodS;
}

ThermalStep SustainedSchedule::on_temperature(double now, std::optional<double> temp_c) {
  last_temp_read_ = now;
  ThermalStep step;
  if (!temp_c) return step;
  const double t = *temp_c;
  peak_ = peak_ ? std::max(*peak_, t) : t;

  if (s_.thermal_target_c > 0 && s_.pulsing && !paused_) {
    if (t < s_.thermal_target_c - 3) {
      on_s_ = std::min(90.0, s_.pulse_on_s * 1.4);
      off_s_ = std::max(3.0, s_.pulse_off_s * 0.6);
    } else if (t > s_.thermal_target_c + 2) {
      on_s_ = std::max(15.0, s_.pulse_on_s * 0.6);
      off_s_ = std::min(20.0, s_.pulse_off_s * 1.5);
    } else {
      on_s_ = s_.pulse_on_s;
      off_s_ = s_.pulse_off_s;
    }
  }

  if (t >= s_.temp_limit_c) {
    step.pause_started = !paused_;
    paused_ = true;
    step.at_limit = true;
  } else if (paused_ && t < s_.temp_limit_c - kThermalResumeMarginC) {
    paused_ = false;
    step.resumed = true;
  }
  return step;
}

bool SustainedSchedule::cycle_due(double now) const {
  return s_.periodic_cycles && s_.cycle_interval_s > 0 &&
         now - last_cycle_end_ >= s_.cycle_interval_s;
}

bool SustainedSchedule::soak_due(double now) const {
  return s_.soak && s_.soak_period_s > 0 && !resting_ && !paused_ &&
         now - soak_since_ >= s_.soak_period_s;
}

std::optional<PulseSwitch> SustainedSchedule::pulse_switch(double now) {
  if (!s_.pulsing || now < pulse_deadline_) return std::nullopt;
  resting_ = !resting_;
  const double length = resting_ ? off_s_ : on_s_;
  pulse_deadline_ = now + length;
  return PulseSwitch{resting_, length};
}

bool SustainedSchedule::progress_due(double now) {
  if (now - last_progress_ < kProgressPeriodS) return false;
  last_progress_ = now;
  return true;
}

bool SustainedSchedule::telemetry_due(double now) {
  if (last_telemetry_ && now - *last_telemetry_ < kTelemetryPeriodS) return false;
  last_telemetry_ = now;
  return true;
}

}  // namespace orvo::engines
