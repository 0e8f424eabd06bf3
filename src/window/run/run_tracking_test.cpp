/*
 * Checks the tick rules and record builders on plain values, so no window, worker process or clock
 * is needed. The rule tests start from one healthy CPU tick, change the fields a case is about,
 * and pass in a streak they own, because the thermal rule needs memory between calls. Their tables
 * pin the exact Portuguese texts and which rule wins when several could apply. The remaining tests
 * cover time formatting, the cadence floors, the sample's key order and nulls, and the chip's
 * clock past the set duration.
 */
#include "window/run/run_tracking.h"

#include <gtest/gtest.h>

namespace orvo::window {
namespace {

using common::Json;

// The values cover truncation (59.9 s is not yet a minute), minutes running past 99 without
// turning into hours, and a negative time held at zero.
TEST(Mmss, MinutesAtLeastTwoDigits) {
  EXPECT_EQ(mmss(0), "00:00");
  EXPECT_EQ(mmss(59.9), "00:59");
  EXPECT_EQ(mmss(61), "01:01");
  EXPECT_EQ(mmss(6000), "100:00");
  EXPECT_EQ(mmss(-3), "00:00");
}

// A CPU run of 10 min, all workers up and running, at 60 s.
TrackInput cpu_tick(std::optional<double> temp) {
  // Fields not set here keep their defaults, so this is not a GPU run, no stop is under way and no
  // scan evidence exists. At 60 s it is past the two-second grace, so a test that sets the live
  // workers to zero reaches the worker-end rule.
  TrackInput in;
  in.elapsed_s = 60;
  in.duration_s = 600;
  in.cpu_temp_c = temp;
  in.temp_limit_c = 90;
  in.workers = 2;
  in.workers_alive = 2;
  in.workers_ready = true;
  return in;
}

// In the first case 90 equals the limit and counts, and the text takes the last reading, 91.6,
// rounded to 92. In the second the 80 drops the streak from 2 to 0, so the two hot ticks after it
// reach only 2.
TEST(RunRules, ThreeHotTicksInARowStopOnceAndACoolOneResetsTheStreak) {
  struct Case {
    std::vector<std::optional<double>> temps;
    std::optional<std::string> last_stop;
  };
  const std::vector<Case> cases = {
      {{95, 90, 91.6}, "limite térmico CPU: 92 °C"},
      {{95, 96, 80, 95, 96}, std::nullopt},
      {{95, 96, std::nullopt}, std::nullopt},  // no reading is not over
      {{89.9, 89.9, 89.9}, std::nullopt},
  };
  for (const auto& c : cases) {
    int streak = 0;
    TrackOutcome out;
    int stops = 0;
    for (auto t : c.temps) {
      // The same streak goes into every call of a case; a fresh one per tick would never reach
      // three.
      out = apply_run_rules(cpu_tick(t), streak);
      if (out.stop) ++stops;
    }
    EXPECT_EQ(out.stop, c.last_stop);
    EXPECT_EQ(out.error, c.last_stop);
    EXPECT_EQ(stops, c.last_stop ? 1 : 0);
  }
}

// The same 99.4 °C is fed both times and the CPU stays at 60, under its limit, so only the GPU
// flag can make the difference.
TEST(RunRules, GpuTemperatureCountsOnlyInAGpuRunAndNamesTheGpu) {
  for (bool gpu_run : {false, true}) {
    int streak = 0;
    TrackInput in = cpu_tick(60);
    in.gpu_temp_c = 99.4;
    in.gpu_temp_limit_c = 85;
    in.gpu_test_active = gpu_run;
    in.gpu_worker_alive = true;
    TrackOutcome out;
    for (int i = 0; i < 3; ++i) out = apply_run_rules(in, streak);
    EXPECT_EQ(out.stop,
              gpu_run ? std::optional<std::string>("limite térmico GPU: 99 °C") : std::nullopt);
  }
}

// Every rule has a reason to fire here: the streak is past three, the CPU is over its limit, the
// time is far beyond the duration and no worker lives. Only the early return keeps the outcome
// empty.
TEST(RunRules, AStopUnderWayAppliesNoRule) {
  int streak = 5;
  TrackInput in = cpu_tick(120);
  in.elapsed_s = 9999;
  in.workers_alive = 0;
  in.stopping = true;
  const TrackOutcome out = apply_run_rules(in, streak);
  EXPECT_FALSE(out.stop);
  EXPECT_FALSE(out.error);
}

// At exactly 600 of 600 s the duration rule already applies. A hold delays it only with a GPU run,
// a live GPU worker and one of the two phases together, and a finish at the duration carries no
// error text.
TEST(RunRules, DurationAndTheGpuHoldPhases) {
  struct Case {
    bool gpu, hard, hold, alive;
    bool stops;
  };
  const std::vector<Case> cases = {
      {false, false, false, false, true}, {true, false, false, true, true},
      {true, true, false, true, false},  // Hard Stress holds the stop
      {true, false, true, true, false},  // hold or scan holds it
      {true, false, true, false, true},  // ...only while the GPU worker lives
      {true, true, false, false, true},
  };
  for (const auto& c : cases) {
    int streak = 0;
    TrackInput in = cpu_tick(50);
    in.elapsed_s = 600;
    in.gpu_test_active = c.gpu;
    in.hard_stress_phase = c.hard;
    in.hold_phase = c.hold;
    in.gpu_worker_alive = c.alive;
    in.workers_alive = c.alive ? 1 : 0;
    const TrackOutcome out = apply_run_rules(in, streak);
    EXPECT_EQ(out.stop.has_value(), c.stops) << c.gpu << c.hard << c.hold << c.alive;
    if (c.stops) {
      EXPECT_EQ(*out.stop, "Duração concluída");
    }
    EXPECT_FALSE(out.error);
  }
}

// The share of the duration that has passed picks the outcome along with the evidence. At 0.6 a
// clean scan is enough to finish as done, at 0.3 it is not, and a confirmed reset is an error at
// both. At 0.95 even a run with no evidence finishes as done.
TEST(RunRules, TheEndOfTheOnlyGpuWorkerBeforeItsDuration) {
  struct Case {
    double share;
    bool scanned, clean;
    double mb;
    bool reset;
    std::optional<std::string> error, stop;
  };
  const std::string confirmed =
      "processo GPU encerrado sob carga após MATS (TDR/Xid/reset Windows confirmado)";
  const std::string early =
      "GPU: worker encerrou após MATS limpo antes do tempo — sem evento TDR Windows (incompleto, "
      "não prova falha)";
  const std::string no_scan =
      "GPU: stress OpenCL iniciou mas MATS não concluiu (incompleto — não prova falha de VRAM)";
  const std::string nothing =
      "GPU: teste incompleto (não chegou ao OpenCL/MATS) — não prova falha de VRAM";
  const std::string done = "Duração concluída";
  const std::vector<Case> cases = {
      {0.6, true, true, 4096, false, std::nullopt, done},
      {0.3, true, true, 4096, false, early, early},
      {0.3, true, true, 4096, true, confirmed, confirmed},
      {0.6, true, true, 4096, true, confirmed, confirmed},
      {0.3, false, false, 4096, false, no_scan, no_scan},
      {0.3, true, false, 4096, false, nothing, nothing},  // a scan with errors
      {0.3, false, false, 0, false, nothing, nothing},
      {0.95, false, false, 0, false, std::nullopt, done},
  };
  for (const auto& c : cases) {
    int streak = 0;
    TrackInput in = cpu_tick(50);
    in.gpu_test_active = true;
    in.workers = 1;
    in.workers_alive = 0;
    // 0.3 gives 180 s and 0.95 gives 570 s: past the start grace and short of the duration, so the
    // end-of-worker rule is the one reached.
    in.elapsed_s = c.share * in.duration_s;
    in.scan_recorded = c.scanned;
    in.scan_clean = c.clean;
    in.allocated_mb = c.mb;
    in.driver_reset_confirmed = c.reset;
    const TrackOutcome out = apply_run_rules(in, streak);
    EXPECT_EQ(out.error, c.error) << c.share << " " << c.mb;
    EXPECT_EQ(out.stop, c.stop) << c.share << " " << c.mb;
  }
}

// The first row is a plain unexpected end; each later one adds what excuses it: the grace, workers
// not ready, one still alive, passes done, or a GPU run with another worker left.
TEST(RunRules, WorkersEndingEarly) {
  struct Case {
    double elapsed;
    bool ready;
    int alive;
    bool ram_done;
    bool gpu;
    std::optional<std::string> error, stop;
    bool restart;
  };
  const std::string dead = "processos encerraram inesperadamente";
  const std::vector<Case> cases = {
      {60, true, 0, false, false, dead, dead, false},
      {1.9, true, 0, false, false, std::nullopt, std::nullopt, false},  // within the grace
      {60, false, 0, false, false, std::nullopt, std::nullopt, false},  // not all started
      {60, true, 1, false, false, std::nullopt, std::nullopt, false},
      // RAM workers done with their passes end the run normally.
      {60, true, 0, true, false, std::nullopt, "Passes de RAM concluídos", false},
      // A GPU worker lost while another worker runs asks for its restart.
      {60, true, 1, false, true, std::nullopt, std::nullopt, true},
  };
  for (const auto& c : cases) {
    int streak = 0;
    TrackInput in = cpu_tick(50);
    in.elapsed_s = c.elapsed;
    in.workers_ready = c.ready;
    in.workers_alive = c.alive;
    in.ram_passes_done = c.ram_done;
    // The GPU worker's own flag keeps its default of false, so in the GPU row the one live worker
    // counts as a different one.
    in.gpu_test_active = c.gpu;
    const TrackOutcome out = apply_run_rules(in, streak);
    EXPECT_EQ(out.error, c.error) << c.elapsed;
    EXPECT_EQ(out.stop, c.stop) << c.elapsed;
    EXPECT_EQ(out.restart_gpu, c.restart) << c.elapsed;
  }
}

TEST(LiveLoopCadence, SamplerAndTickPerProfileWithTheirFloors) {
  struct Case {
    runtime::BootProfile profile;
    bool running;
    double pause_s;
    int tick_ms;
  };
  // Zero in the profile selects the fallbacks, 0.85 s and 750 ms.
  runtime::BootProfile unset = runtime::normal_boot_profile();
  unset.sampler_idle_s = 0;
  unset.dashboard_idle_ms = 0;
  // Positive values below the floors do not fall back; they are raised to 0.4 s and 400 ms.
  runtime::BootProfile fast = runtime::normal_boot_profile();
  fast.sampler_active_s = 0.1;
  fast.dashboard_active_ms = 100;
  const std::vector<Case> cases = {
      {runtime::normal_boot_profile(), false, 0.85, 750},
      {runtime::usb_boot_profile(), true, 1.0, 750},
      {runtime::usb_boot_profile(), false, 1.6, 1200},
      {unset, false, 0.85, 750},
      {fast, true, 0.4, 400},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(sampler_pause_s(c.profile, c.running), c.pause_s);
    EXPECT_EQ(dashboard_delay_ms(c.profile, c.running), c.tick_ms);
  }
}

TEST(RunSample, EveryKeyInOrderAbsentAsNull) {
  // Only the time is given, so each source pointer is null and the sample must still hold every
  // key.
  const Json bare = run_sample({.elapsed_s = 12.345});
  std::vector<std::string> keys;
  for (const auto& [k, v] : bare.items()) keys.push_back(k);
  const std::vector<std::string> want = {"second",
                                         "cpu_percent",
                                         "cpu_frequency_mhz",
                                         "cpu_temperature_c",
                                         "cpu_package_power_w",
                                         "cpu_fan_rpm",
                                         "memory_percent",
                                         "gpu_percent",
                                         "gpu_temperature_c",
                                         "gpu_memory_percent",
                                         "gpu_power_w",
                                         "gpu_clock_mhz",
                                         "gpu_memory_clock_mhz",
                                         "gpu_throttle_reasons",
                                         "gpu_perf_state",
                                         "gpu_telemetry_source",
                                         "battery_percent",
                                         "battery_rate_w",
                                         "throttling",
                                         "throttle_reason",
                                         "adapter_warning",
                                         "ssd_temp_c",
                                         "ssd_health_percent",
                                         "ssd_iops",
                                         "completo_stage"};
  EXPECT_EQ(keys, want);
  EXPECT_DOUBLE_EQ(bare["second"].get<double>(), 12.3);
  EXPECT_TRUE(bare["cpu_temperature_c"].is_null());
  EXPECT_TRUE(bare["ssd_iops"].is_null());
  EXPECT_EQ(bare["throttling"], false);

  sensors::Snapshot s;
  s.battery_percent = 40;
  s.gpu_temperature_c = 70;
  // The live 41 differs from the snapshot's 40 so the checks can tell which source was used.
  inventory::BatteryLive live;
  live.percent = 41;
  live.rate_w = -12.5;
  inventory::AdapterStatus adapter;
  adapter.warning = "fraco";
  verdict::StorageDevice drive;
  drive.temperature_c = 45;
  drive.health_remaining_percent = 97;
  sensors::ThrottleState t;
  t.active = true;
  t.reason = sensors::ThrottleReason::thermal;
  const Json full = run_sample({.elapsed_s = 1,
                                .snapshot = &s,
                                .battery = &live,
                                .adapter = &adapter,
                                .throttle = &t,
                                .drive = &drive,
                                .completo_stage = 3});
  EXPECT_EQ(full["battery_percent"], 41.0);
  EXPECT_EQ(full["battery_rate_w"], -12.5);
  EXPECT_EQ(full["gpu_temperature_c"], 70.0);
  EXPECT_EQ(full["throttling"], true);
  EXPECT_EQ(full["throttle_reason"], "thermal");
  EXPECT_EQ(full["adapter_warning"], "fraco");
  EXPECT_EQ(full["ssd_temp_c"], 45.0);
  EXPECT_EQ(full["ssd_health_percent"], 97.0);
  EXPECT_EQ(full["completo_stage"], "DISCO");
  // The battery source stays present and loses just its percentage, which is enough to fall back
  // to the snapshot's 40.
  live.percent.reset();
  EXPECT_EQ(run_sample({.snapshot = &s, .battery = &live})["battery_percent"], 40.0);
}

// The chip's clock: the time left of the set duration, and past it the GPU phase that goes on
// with what it says it has left, never "00:00 resta".
TEST(ChipClock, PastTheDurationThePhaseThatRunsOnIsNamedWithItsTimeLeft) {
  struct Case {
    double elapsed, duration;
    std::optional<ChipPhase> phase;
    std::string clock, hint;
  };
  // At 612 of 600 s the detail's 3.2 min becomes 192 s, or 03:12, and 0,5 with a comma becomes 30
  // s. The same detail at 30 s is ignored because time is left. A detail without a time gives the
  // dashes, and with no phase the clock rests at 00:00.
  const std::vector<Case> cases = {
      {30, 600, std::nullopt, "09:30", "09:30 resta  ·  00:30 decorrido"},
      {30, 600, ChipPhase{"Hold VRAM claro", "all-1s · resta 3.2 min"}, "09:30",
       "09:30 resta  ·  00:30 decorrido"},
      {612, 600, ChipPhase{"Hold VRAM claro", "all-1s · resta 3.2 min"}, "03:12",
       "03:12 resta de Hold VRAM claro  ·  além da duração  ·  10:12 decorrido"},
      {612, 600, ChipPhase{"Hold VRAM claro", "all-0s · resta 0,5 min"}, "00:30",
       "00:30 resta de Hold VRAM claro  ·  além da duração  ·  10:12 decorrido"},
      {700, 600, ChipPhase{"Varredura VRAM", "ciclo 2"}, "--:--",
       "Varredura VRAM em andamento  ·  além da duração  ·  11:40 decorrido"},
      {700, 600, std::nullopt, "00:00", "00:00 resta  ·  11:40 decorrido"},
  };
  for (const auto& c : cases) {
    const ChipClock got = chip_clock(c.elapsed, c.duration, c.phase);
    EXPECT_EQ(got.clock, c.clock) << c.elapsed << " " << (c.phase ? c.phase->detail : "");
    EXPECT_EQ(got.hint, c.hint) << c.elapsed;
  }
}

}  // namespace
}  // namespace orvo::window
