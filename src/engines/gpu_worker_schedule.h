// The timers of the GPU worker's sustained phase, apart from the device work they pace: the
// temperature reads with the thermal pause, the pulse of load and rest with its adaptation to the
// thermal target, the soak rewrites, the periodic scan cycles, the progress lines and the
// telemetry. Driven by the caller's clock, so the rules can be tested on a fake one. Belongs to
// the worker's one thread.
#pragma once

#include <optional>

namespace orvo::engines {

inline constexpr double kTemperatureReadPeriodS = 2.0;
inline constexpr double kThermalPauseSleepS = 1.5;
inline constexpr double kThermalResumeMarginC = 5.0;
inline constexpr double kRestSleepS = 0.2;
inline constexpr double kProgressPeriodS = 1.0;
inline constexpr double kTelemetryPeriodS = 15.0;
inline constexpr double kMinimumClearHoldS = 15.0;

struct SustainedSettings {
  double temp_limit_c = 0.0;      // 0: the temperature is never read
  double thermal_target_c = 0.0;  // 0: the pulse keeps the lengths it was given
  bool pulsing = false;           // pulse on and a pulse length above 0
  double pulse_on_s = 0.0;
  double pulse_off_s = 0.0;
  bool soak = false;
  double soak_period_s = 0.0;
  bool periodic_cycles = false;  // the VRAM scan is on
  double cycle_interval_s = 0.0;
};

// What one temperature reading asks of the pass.
struct ThermalStep {
  bool pause_started = false;  // the first reading at or above the limit: say so once
  bool at_limit = false;       // at or above the limit: sleep and start the next pass
  bool resumed = false;        // the pause ended (below the limit minus 5)
};

// A switch between load and rest, with the length of the part that begins.
struct PulseSwitch {
  bool resting = false;
  double length_s = 0.0;
};

class SustainedSchedule {
 public:
  // `now` starts the pulse and the soak timer; `last_cycle_end` is when the last scan cycle ended.
  SustainedSchedule(const SustainedSettings& settings, double now, double last_cycle_end);

  // A limit is set and 2 s have passed since the last read (the first pass reads at once).
  bool temperature_due(double now) const;
  // Takes one read (a temperature, or none when it could not be read) and says what follows.
  ThermalStep on_temperature(double now, std::optional<double> temp_c);

  bool cycle_due(double now) const;
  void cycle_ended(double now) { last_cycle_end_ = now; }

  bool soak_due(double now) const;
  void soak_done(double now) { soak_since_ = now; }

  // The switch due now, if any; the new part starts at once.
  std::optional<PulseSwitch> pulse_switch(double now);

  // Each says whether its line is due and, when it is, counts it as sent.
  bool progress_due(double now);
  bool telemetry_due(double now);

  bool resting() const { return resting_; }
  bool paused() const { return paused_; }
  std::optional<double> peak_temp_c() const { return peak_; }
  double pulse_on_s() const { return on_s_; }
  double pulse_off_s() const { return off_s_; }

 private:
  SustainedSettings s_;
  double on_s_, off_s_;  // the lengths the next switches use
  double pulse_deadline_ = 0.0;
  bool resting_ = false;
  bool paused_ = false;
  std::optional<double> last_temp_read_;
  std::optional<double> peak_;
  double soak_since_;
  double last_cycle_end_;
  double last_progress_;
  std::optional<double> last_telemetry_;
};

}  // namespace orvo::engines
