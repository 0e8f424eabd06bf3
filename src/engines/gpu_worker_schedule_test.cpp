/*
 * Feeds SustainedSchedule made-up clock times and temperatures and checks what it answers, so no
 * test sleeps or touches a device. Time is passed in as an argument and the schedule keeps its
 * state between calls, so within a test the order of the calls matters as much as their times.
 * Reads, soak rewrites and scan cycles are asked about first and then reported as done, while a
 * pulse switch, a progress line and a telemetry line are counted by the very call that finds them
 * due. Most boundaries are tried from both sides, just before the period ends and right on it.
 */
#include "engines/gpu_worker_schedule.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvo::engines {
namespace {

// A start well away from zero exposes a timer that counts from 0 instead of the start it was
// given: the progress line would then be due at kT0 + 0.5.
constexpr double kT0 = 1000.0;

TEST(SustainedSchedule, TheTemperatureIsReadAtOnceThenEveryTwoSecondsAndOnlyWithALimit) {
  SustainedSchedule off({.temp_limit_c = 0}, kT0, kT0);
  EXPECT_FALSE(off.temperature_due(kT0));
  EXPECT_FALSE(off.temperature_due(kT0 + 100));

  SustainedSchedule s({.temp_limit_c = 85}, kT0, kT0);
  EXPECT_TRUE(s.temperature_due(kT0));
  s.on_temperature(kT0, std::nullopt);  // an unreadable value still counts as a read
  EXPECT_FALSE(s.temperature_due(kT0 + 1.9));
  EXPECT_TRUE(s.temperature_due(kT0 + 2.0));
  // This read comes half a second late. The next is due at 4.5 and not at 4.0, since the period
  // runs from the read itself and not from a fixed grid.
  s.on_temperature(kT0 + 2.5, 60.0);
  EXPECT_FALSE(s.temperature_due(kT0 + 4.4));
  EXPECT_TRUE(s.temperature_due(kT0 + 4.5));
}

TEST(SustainedSchedule, OnePauseAlertPerStayAtTheLimitAndResumeOnlyFiveDegreesBelow) {
  struct Step {
    std::optional<double> temp;
    bool started, at_limit, resumed, paused_after;
  };
  const std::vector<Step> steps = {
      {80.0, false, false, false, false},
      {85.0, true, true, false, true},            // at the limit: the pause starts
      {91.0, false, true, false, true},           // still there: sleep again, no new alert
      {std::nullopt, false, false, false, true},  // unreadable: the pause stays
      {84.0, false, false, false, true},          // below the limit but not by 5
      {80.0, false, false, false, true},          // exactly limit - 5 is not below it
      {79.9, false, false, true, false},
      {82.0, false, false, false, false},
      {85.0, true, true, false, true},  // a new stay at the limit is a new pause
  };
  // One schedule takes the whole list, so each row depends on the pause the rows before it left.
  // With the limit at 85 the pause ends below 80, and the gap keeps a card hovering near the limit
  // from pausing and resuming at each read.
  SustainedSchedule s({.temp_limit_c = 85}, kT0, kT0);
  double now = kT0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& want = steps[i];
    const ThermalStep got = s.on_temperature(now, want.temp);
    EXPECT_EQ(got.pause_started, want.started) << "step " << i;
    EXPECT_EQ(got.at_limit, want.at_limit) << "step " << i;
    EXPECT_EQ(got.resumed, want.resumed) << "step " << i;
    EXPECT_EQ(s.paused(), want.paused_after) << "step " << i;
    now += 2;
  }
  // The peak outlasts the cooler readings and the unreadable one that came after 91.
  EXPECT_EQ(s.peak_temp_c(), 91.0);
}

TEST(SustainedSchedule, ThePulseFollowsTheThermalTargetFromTheNextSwitch) {
  struct Case {
    double on, off, target, temp;
    double want_on, want_off;
  };
  // The wanted lengths fit factors of 1.4 and 0.6 when cool (45 to 63, 8 to 4.8) and 0.6 and 1.5
  // when hot (45 to 27, 8 to 12). The bounds apply afterwards: 80 would become 112 and is cut to
  // 90, 2 would become 1.2 and is raised to 3.
  for (const Case& c : std::vector<Case>{
           {45, 8, 87, 83.9, 63, 4.8},  // cool: longer pulses, shorter rests
           {45, 8, 87, 84.0, 45, 8},    // within target - 3 .. target + 2: as given
           {45, 8, 87, 89.0, 45, 8},
           {45, 8, 87, 89.1, 27, 12},  // hot: shorter pulses, longer rests
           {80, 2, 87, 60, 90, 3},     // held within 90 s and 3 s
           {10, 16, 87, 95, 15, 20},   // held within 15 s and 20 s
           {45, 8, 0, 60, 45, 8},      // no target: no adaptation
       }) {
    // A limit of 99 lies above the hottest reading, 95, so no row enters the thermal pause.
    SustainedSchedule s({.temp_limit_c = 99,
                         .thermal_target_c = c.target,
                         .pulsing = true,
                         .pulse_on_s = c.on,
                         .pulse_off_s = c.off},
                        kT0, kT0);
    s.on_temperature(kT0, c.temp);
    EXPECT_DOUBLE_EQ(s.pulse_on_s(), c.want_on) << c.temp;
    EXPECT_DOUBLE_EQ(s.pulse_off_s(), c.want_off) << c.temp;
    // The pulse under way keeps its length; the rest that follows has the new one.
    EXPECT_FALSE(s.pulse_switch(kT0 + c.on - 0.01));
    // In the first row the load still ends at 45 s although pulse_on_s() already says 63, and the
    // rest it hands over to lasts 4.8 s.
    const auto rest = s.pulse_switch(kT0 + c.on);
    ASSERT_TRUE(rest);
    EXPECT_TRUE(rest->resting);
    EXPECT_DOUBLE_EQ(rest->length_s, c.want_off);
  }
}

TEST(SustainedSchedule, NoAdaptationWhilePausedOrWithoutPulsing) {
  SustainedSchedule s({.temp_limit_c = 85,
                       .thermal_target_c = 80,
                       .pulsing = true,
                       .pulse_on_s = 45,
                       .pulse_off_s = 8},
                      kT0, kT0);
  // 86 is above both the target plus 2 and the limit, so one reading does both: it shortens the
  // pulse and starts the pause.
  s.on_temperature(kT0, 86.0);  // hot: adapted, then paused
  EXPECT_DOUBLE_EQ(s.pulse_on_s(), 27);
  // This reading also ends the pause, but the state before it decides; otherwise 60 degrees would
  // have lengthened the pulse.
  s.on_temperature(kT0 + 2, 60.0);  // cool, but paused when read: left as it was
  EXPECT_DOUBLE_EQ(s.pulse_on_s(), 27);
  EXPECT_FALSE(s.paused());

  // A pulse length without the pulsing flag is not enough for adaptation or for switches.
  SustainedSchedule flat({.temp_limit_c = 85, .thermal_target_c = 80, .pulse_on_s = 45}, kT0, kT0);
  flat.on_temperature(kT0, 60.0);
  EXPECT_DOUBLE_EQ(flat.pulse_on_s(), 45);
  EXPECT_FALSE(flat.pulse_switch(kT0 + 1000));
}

TEST(SustainedSchedule, LoadAndRestAlternate) {
  SustainedSchedule s({.pulsing = true, .pulse_on_s = 10, .pulse_off_s = 2}, kT0, kT0);
  EXPECT_FALSE(s.resting());
  EXPECT_FALSE(s.pulse_switch(kT0 + 9.9));
  struct Want {
    double at;
    bool resting;
    double length;
  };
  // The second switch is asked for at 12.5 although the rest ended at 12. The new load counts from
  // the asking, so it ends at 22.5 and not at 22.
  for (const Want& w :
       std::vector<Want>{{kT0 + 10, true, 2}, {kT0 + 12.5, false, 10}, {kT0 + 22.5, true, 2}}) {
    const auto sw = s.pulse_switch(w.at);
    ASSERT_TRUE(sw) << w.at;
    EXPECT_EQ(sw->resting, w.resting);
    EXPECT_EQ(s.resting(), w.resting);
    EXPECT_DOUBLE_EQ(sw->length_s, w.length);
    EXPECT_FALSE(s.pulse_switch(w.at + w.length - 0.01));
  }
}

TEST(SustainedSchedule, SoakRewritesWaitForTheirPeriodAndSkipRestAndPause) {
  SustainedSchedule s({.temp_limit_c = 85,
                       .pulsing = true,
                       .pulse_on_s = 40,
                       .pulse_off_s = 10,
                       .soak = true,
                       .soak_period_s = 30},
                      kT0, kT0);
  EXPECT_FALSE(s.soak_due(kT0 + 29.9));
  EXPECT_TRUE(s.soak_due(kT0 + 30));
  s.soak_done(kT0 + 30);
  EXPECT_FALSE(s.soak_due(kT0 + 59));
  ASSERT_TRUE(s.pulse_switch(kT0 + 40));  // resting from 40 to 50
  // 31 s have passed since the rewrite at 30, so the rest alone holds this one back.
  EXPECT_FALSE(s.soak_due(kT0 + 61));
  // The rest could have ended at 50 but lasts until this call. The overdue rewrite is then due at
  // once, as resting did not restart its period.
  ASSERT_TRUE(s.pulse_switch(kT0 + 61));
  EXPECT_TRUE(s.soak_due(kT0 + 61));
  s.on_temperature(kT0 + 61, 85.0);
  EXPECT_FALSE(s.soak_due(kT0 + 61));

  for (const SustainedSettings& off : {SustainedSettings{.soak = false, .soak_period_s = 30},
                                       SustainedSettings{.soak = true, .soak_period_s = 0}}) {
    SustainedSchedule n(off, kT0, kT0);
    EXPECT_FALSE(n.soak_due(kT0 + 1e6));
  }
}

TEST(SustainedSchedule, CyclesCountTheirIntervalFromTheEndOfTheLastOne) {
  // The last cycle ended 500 s before the schedule starts, well past the 60 s interval.
  SustainedSchedule s({.periodic_cycles = true, .cycle_interval_s = 60}, kT0 + 500, kT0);
  EXPECT_TRUE(s.cycle_due(kT0 + 500));  // the hold took longer than the interval
  // The cycle ran for 20 s, so the next is due at 580 and not at 560.
  s.cycle_ended(kT0 + 520);
  EXPECT_FALSE(s.cycle_due(kT0 + 579.9));
  EXPECT_TRUE(s.cycle_due(kT0 + 580));

  for (const SustainedSettings& off :
       {SustainedSettings{.periodic_cycles = false, .cycle_interval_s = 60},
        SustainedSettings{.periodic_cycles = true, .cycle_interval_s = 0}}) {
    SustainedSchedule n(off, kT0, kT0);
    EXPECT_FALSE(n.cycle_due(kT0 + 1e6));
  }
}

TEST(SustainedSchedule, ProgressEverySecondAndTelemetryAtOnceThenEveryFifteen) {
  // Default settings suffice, as neither line depends on a limit, a pulse or a scan.
  SustainedSchedule s({}, kT0, kT0);
  EXPECT_FALSE(s.progress_due(kT0 + 0.5));
  EXPECT_TRUE(s.progress_due(kT0 + 1.0));
  EXPECT_FALSE(s.progress_due(kT0 + 1.5));
  EXPECT_TRUE(s.progress_due(kT0 + 2.2));

  // Telemetry has no earlier line to wait for. Sent at 0.1, it is next due at 15.1 and then at
  // 30.1, which is why 30.0 is too early.
  EXPECT_TRUE(s.telemetry_due(kT0 + 0.1));
  EXPECT_FALSE(s.telemetry_due(kT0 + 15.0));
  EXPECT_TRUE(s.telemetry_due(kT0 + 15.1));
  EXPECT_FALSE(s.telemetry_due(kT0 + 30.0));
}

}  // namespace
}  // namespace orvo::engines
