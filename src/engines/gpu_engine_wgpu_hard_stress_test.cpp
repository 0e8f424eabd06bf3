// The Hard Stress run's rules on a fake clock and a fake device: clamps, telemetry, peaks, the
// pressure buffers, the figures and result lines, and the frame loop's ends.
#include "engines/gpu_engine_wgpu_hard_stress.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/fake_nvidia_smi_tables.h"

namespace orvo::engines {
namespace {

using detail::HardStressState;

// Each row gives options and the plan expected from them; fields left out show the defaults, such
// as 600 s and 1920x1080.
TEST(HardStress, PlanClampsLengthSizeAndBurnByModeAndScene) {
  struct Case {
    HardStressOptions in;
    std::string scene;
    double seconds;
    std::uint32_t width, height;
    double burn;
  };
  // Length is held to 15..1200 s: 5 becomes 15 and 5000 becomes 1200. Window sizes go from 100x100
  // up to 1280x720 and from 4000x4000 down to 2560x1440, while offscreen 1280x720 is raised to
  // 1920x1080. For the donut in a window, burn 10 becomes 64 and 200 becomes 180; offscreen, 10
  // and 128 both become 144. At burn 100, pixel in a window is raised to 160 and tess offscreen to
  // 150. The names "pixel_burn" and "tessela" resolve to the short scene names.
  const Case cases[] = {
      {{.seconds = 5}, "donut", 15, 1920, 1080, 128},
      {{.seconds = 5000, .width = 4000, .height = 4000}, "donut", 1200, 2560, 1440, 128},
      {{.width = 1280, .height = 720, .burn_loops = 128, .present = false},
       "donut",
       600,
       1920,
       1080,
       144},
      {{.width = 100, .height = 100, .burn_loops = 10}, "donut", 600, 1280, 720, 64},
      {{.burn_loops = 10, .present = false}, "donut", 600, 1920, 1080, 144},
      {{.burn_loops = 200}, "donut", 600, 1920, 1080, 180},
      {{.burn_loops = 100, .scene = "pixel_burn"}, "pixel", 600, 1920, 1080, 160},
      {{.burn_loops = 100, .present = false, .scene = "tessela"}, "tess", 600, 1920, 1080, 150},
  };
  for (const auto& c : cases) {
    const auto p = detail::plan_hard_stress(c.in);
    SCOPED_TRACE(c.in.seconds);
    EXPECT_EQ(p.scene, c.scene);
    EXPECT_EQ(p.seconds, c.seconds);
    EXPECT_EQ(std::tie(p.width, p.height), std::tie(c.width, c.height));
    EXPECT_EQ(p.burn, c.burn);
  }
}

TEST(HardStress, TelemetryTakesNvidiaFirstThenFillsGapsFromTheSnapshot) {
  inventory::GpuMetrics nv;
  nv.telemetry_source = "nvidia-smi";
  nv.temperature = 71;
  nv.load = 99;
  sensors::Snapshot snap;
  snap.gpu_temperature_c = 50;
  snap.gpu_power_w = 180;
  snap.gpu_memory_percent = 40;
  snap.gpu_memory_used_gb = 3.2;
  snap.gpu_memory_total_gb = 8;
  int snapshots = 0;
  // Both sources are lambdas, so the test can count how often the snapshot is read.
  const auto t = detail::probe_hard_stress_telemetry([&] { return nv; },
                                                     [&] {
                                                       ++snapshots;
                                                       return snap;
                                                     });
  // The NVIDIA 71 °C wins over the snapshot's 50, and the load of 99 is kept. Power, VRAM percent
  // and the two gigabyte figures were absent there and come from the snapshot.
  EXPECT_EQ(t, (HardStressTelemetry{71, 180, 40, 3.2, 8, 99}));
  EXPECT_EQ(snapshots, 1);

  // Complete NVIDIA figures leave the snapshot unread; failing sources leave values absent.
  nv.power = 200;
  // The lambdas capture nv by reference and see the change. Power and memory are enough to skip
  // the snapshot, although used and total gigabytes are still unset.
  nv.memory = 30;
  detail::probe_hard_stress_telemetry([&] { return nv; },
                                      [&] {
                                        ++snapshots;
                                        return snap;
                                      });
  EXPECT_EQ(snapshots, 1);
  // Exceptions from either source are swallowed: a broken sensor must not end a run.
  const auto none = detail::probe_hard_stress_telemetry(
      []() -> inventory::GpuMetrics { throw std::runtime_error("x"); },
      []() -> sensors::Snapshot { throw std::runtime_error("y"); });
  EXPECT_EQ(none, HardStressTelemetry{});
}

TEST(HardStress, PeaksKeepTheLargestAndFiguresTextFallsBackToTelemNd) {
  HardStressState s;
  EXPECT_EQ(detail::fmt_metrics(s), "telem N/D");
  // The fields are temperature, power, VRAM percent, VRAM used, VRAM total and utilisation, in
  // that order.
  detail::track_peaks(s, {70, 150, 40, std::nullopt, std::nullopt, 90});
  // The cooler reading lowers the last temperature to 65 and leaves the peak at 70. An absent
  // value changes nothing, so the VRAM figure of 40 survives.
  detail::track_peaks(s, {65, 210, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(s.peak_temp_c, 70);
  EXPECT_EQ(s.last_temp_c, 65);
  EXPECT_EQ(s.peak_power_w, 210);
  EXPECT_EQ(s.last_vram_percent, 40);
  // The text shows the last figures, not the peaks: 65°C although the peak is 70.
  EXPECT_EQ(detail::fmt_metrics(s), "65°C · 210 W · VRAM 40%");
  // Once used and total are known they replace the percentage in the text, and 4.04 is shown as
  // 4.0.
  detail::track_peaks(s, {std::nullopt, std::nullopt, 50, 4.04, 8.0, std::nullopt});
  EXPECT_EQ(detail::fmt_metrics(s), "65°C · 210 W · VRAM 4.0/8.0 GB");

  struct Remain {
    double left;
    const char* text;
  };
  // 605 s is 10 minutes and 5 seconds. Fractions are cut, not rounded, so 59.9 reads 0:59;
  // negative time reads 0:00, and minutes do not roll over into hours.
  for (const Remain r : {Remain{605, "10:05"}, {59.9, "0:59"}, {-3, "0:00"}, {3600, "60:00"}}) {
    EXPECT_EQ(detail::fmt_remain(r.left), r.text);
  }
}

TEST(HardStress, FrameTimesAreTrimmedAndTheTitleRateUsesTheNewest60) {
  HardStressState s;
  // 181 frames of 100 ms are followed by 60 of 10 ms. The newest 60 average 10 ms, hence 100 FPS;
  // taking in one older frame would already give about 87.
  for (int i = 0; i < 241; ++i) s.keep_frame_time(i < 181 ? 100.0 : 10.0);
  EXPECT_EQ(s.frame_ms.size(), 120u);
  EXPECT_DOUBLE_EQ(s.title_fps(), 100.0);
  // Without any frame time the rate is 0, not a division by zero.
  EXPECT_EQ(HardStressState{}.title_fps(), 0.0);
}

TEST(HardStress, PressureBuffersHalveDownTo64MiBAndStopThere) {
  struct Case {
    std::int64_t free_mib;
    int target_mb;
    std::vector<std::int64_t> held_mib;
    std::vector<std::int64_t> tried_mib;
  };
  // Row one: 256 of 300 MiB fit, then 256, 128 and 64 all exceed the 44 left, and the search ends.
  // In the last row the target caps the request: 256 and 128 are both cut to 100 and fail, then 64
  // fits. The third row takes 64 of 100 MiB and fails on the next 64, as 36 remain.
  const Case cases[] = {
      {300, 1024, {256}, {256, 256, 128, 64}}, {2048, 768, {256, 256, 256}, {256, 256, 256}},
      {100, 768, {64}, {256, 128, 64, 64}},    {40, 1024, {}, {256, 128, 64}},
      {70, 100, {64}, {100, 100, 64}},  // 36 MiB left after 64 MiB: under the floor
  };
  for (const auto& c : cases) {
    // Shifting by 20 turns MiB into bytes, and the shifts to the right below turn them back.
    std::int64_t free = c.free_mib << 20;
    std::vector<std::int64_t> tried;
    const auto held = detail::alloc_vram_pressure(
        [&](std::int64_t size) {
          tried.push_back(size >> 20);
          BufferAttempt a;
          if (size <= free) {
            free -= size;
            // The fake buffer is a heap integer holding its own size, which lets the test read the
            // size back through the handle. The deleter has to restore the type before deleting.
            a.handle = BufferHandle(new std::int64_t(size),
                                    [](void* p) { delete static_cast<std::int64_t*>(p); });
          } else {
            a.error = "sem memória";
          }
          return a;
        },
        c.target_mb);
    std::vector<std::int64_t> got;
    for (const auto& h : held) got.push_back(*static_cast<std::int64_t*>(h.get()) >> 20);
    SCOPED_TRACE(c.free_mib);
    EXPECT_EQ(got, c.held_mib);
    // Compares the leading attempts: further ones beyond the expected list are let through, while
    // too few make the vectors differ in length and fail.
    EXPECT_EQ(std::vector<std::int64_t>(tried.begin(),
                                        tried.begin() + std::min(tried.size(), c.tried_mib.size())),
              c.tried_mib);
  }
}

// The start of 1000 matches end_at and the fake clock, so elapsed time comes out as the plain
// number each test passes in.
HardStressState sample_state(std::uint64_t frames) {
  HardStressState s;
  s.scene = "donut";
  s.scene_label = "Donut";
  s.frames = frames;
  s.width = 1920;
  s.height = 1080;
  s.start = 1000;
  s.vram_pressure_buffers = 4;
  return s;
}

// The order of precedence is thermal stop, operator stop, closed window, then the plain result.
TEST(HardStress, ResultLinesFollowTheFirstMatchingCase) {
  HardStressState hot = sample_state(1000);
  hot.thermal_stop = true;
  // Picked to show rounding in the line: 86.4 gives 86°C, 231.6 gives 232 W and 72.2 gives 72%.
  detail::track_peaks(hot, {86.4, 231.6, 72.2, std::nullopt, std::nullopt, std::nullopt});
  HardStressState plain = sample_state(36000);
  // The utilisation of 99 is recorded but has no place in the result line.
  detail::track_peaks(plain, {70, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 99});
  const HardStressState blind = sample_state(12);
  struct Case {
    std::string mode;
    const HardStressState* state;
    double elapsed, seconds;
    bool stopped, closed;
    std::optional<double> limit;
    std::string line;
  };
  // The first row is also marked as stopped, yet the heat line wins. The fourth gives 36000 frames
  // / 600 s = 60 FPS. The last has no elapsed time and shows 0 FPS instead of dividing by zero.
  const Case cases[] = {
      {"fechado", &hot, 30, 600, true, false, 86.0,
       "Hard Stress GPU [FECHADO]: limite térmico (86°C) — parado · Donut · pico 86°C · 232 W · "
       "VRAM 72%"},
      {"aberto", &plain, 120, 600, true, false, 90.0,
       "Hard Stress GPU [ABERTO]: cancelado pelo operador · Donut · pico 70°C"},
      {"aberto", &plain, 300, 600, false, true, std::nullopt,
       "Hard Stress GPU [ABERTO]: janela fechada (300s/600s) · Donut · 36000 frames · pico 70°C"},
      {"fechado", &plain, 600, 600, false, false, std::nullopt,
       "Hard Stress GPU [FECHADO]: 36000 frames · 60 FPS · Donut · pico 70°C"},
      {"fechado", &blind, 0, 15, false, false, std::nullopt,
       "Hard Stress GPU [FECHADO]: 12 frames · 0 FPS · Donut · telem N/D"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::result_message(c.mode, *c.state, c.elapsed, c.seconds, c.stopped, c.closed,
                                     c.limit),
              c.line);
  }
}

detail::HardStressEnd end_at(double elapsed, std::string mode = "fechado") {
  detail::HardStressEnd e;
  e.display_mode = std::move(mode);
  // Reads the mode from the struct, because the parameter has just been moved from.
  e.present = e.display_mode == "aberto";
  e.backend = "SwiftShader Device (Vulkan)";
  e.gpu_name = "SwiftShader Device";
  e.seconds = 600;
  e.burn = 144;
  e.now = 1000 + elapsed;
  return e;
}

// The key order is part of what is checked, so a new result key has to be added to this list at
// its place.
TEST(HardStress, ResultKeysInOrderAndTheCompletionRule) {
  HardStressState s = sample_state(3000);
  s.keep_frame_time(10);
  s.keep_frame_time(20.456);
  // The extra 0.4 ms disappears in rounding and duration_s reads 600.0.
  const HardStressResult r = detail::finalize_result(s, end_at(600.0004));
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"mode",
                                            "label",
                                            "hard_stress",
                                            "display_mode",
                                            "scene",
                                            "scene_label",
                                            "backend",
                                            "gpu_name",
                                            "frames",
                                            "frames_completed",
                                            "resolution",
                                            "duration_s",
                                            "planned_s",
                                            "fps",
                                            "frame_time_avg_ms",
                                            "frame_time_max_ms",
                                            "frames_dropped",
                                            "peak_temp_c",
                                            "last_temp_c",
                                            "peak_power_w",
                                            "last_power_w",
                                            "peak_vram_percent",
                                            "last_vram_percent",
                                            "peak_vram_used_gb",
                                            "last_vram_used_gb",
                                            "vram_total_gb",
                                            "peak_util_percent",
                                            "thermal_stop",
                                            "stopped",
                                            "window_closed",
                                            "completed_planned",
                                            "present",
                                            "vsync",
                                            "burn_loops",
                                            "vram_pressure_buffers",
                                            "paths",
                                            "passed",
                                            "message"}));
  EXPECT_EQ(r["duration_s"], 600.0);
  // 3000 frames / 600 s = 5. The frame times come from the two kept samples instead: (10 + 20.456)
  // / 2 = 15.228, shown as 15.23, and the largest as 20.46.
  EXPECT_EQ(r["fps"], 5.0);
  EXPECT_EQ(r["frame_time_avg_ms"], 15.23);
  EXPECT_EQ(r["frame_time_max_ms"], 20.46);
  // A figure that was not measured stays in the result as null, so the set of keys is the same
  // with and without telemetry.
  EXPECT_TRUE(r["peak_temp_c"].is_null());
  EXPECT_EQ(r["completed_planned"], true);
  EXPECT_EQ(r["passed"], true);
  EXPECT_EQ(r["paths"][1], "offscreen dual-RT");
  EXPECT_EQ(r["paths"][2], "VRAM pressure buffers x4");
  EXPECT_EQ(r["message"], "Hard Stress GPU [FECHADO]: 3000 frames · 5 FPS · Donut · telem N/D");

  // A window that ends at 580 s of 600 s completed; at 300 s it was closed by the operator.
  EXPECT_EQ(detail::finalize_result(s, end_at(580, "aberto"))["completed_planned"], true);
  // end_at does not set window_closed; the result infers it from a window run that ended far short
  // of its plan.
  const HardStressResult closed = detail::finalize_result(s, end_at(300, "aberto"));
  EXPECT_EQ(closed["window_closed"], true);
  EXPECT_EQ(closed["completed_planned"], false);
  EXPECT_EQ(closed["paths"][2], "title overlay FPS/temp/W/VRAM");
  // Offscreen, stopping early is no closed window; stopped runs pass without completing.
  auto stopped_end = end_at(120);
  stopped_end.stopped = true;
  const HardStressResult stopped = detail::finalize_result(s, stopped_end);
  EXPECT_EQ(stopped["window_closed"], false);
  EXPECT_EQ(stopped["completed_planned"], false);
  EXPECT_EQ(stopped["passed"], true);
  // No frame: neither passed nor completed.
  const HardStressResult empty = detail::finalize_result(sample_state(0), end_at(600));
  EXPECT_EQ(empty["passed"], false);
  EXPECT_EQ(empty["completed_planned"], false);
  EXPECT_TRUE(empty["fps"] == 0.0);

  // mark_fallback works on a finished result: it adds the reason as present_fallback and appends a
  // note to the message.
  HardStressResult fallback = detail::finalize_result(s, end_at(600));
  detail::mark_fallback(fallback, "sem display");
  EXPECT_EQ(fallback["display_mode"], "fechado");
  EXPECT_EQ(fallback["present"], false);
  EXPECT_EQ(fallback["present_fallback"], "sem janela GLFW: sem display");
  EXPECT_EQ(fallback["message"].get<std::string>().substr(
                fallback["message"].get<std::string>().size() - 31),
            " · fallback FECHADO (sem GLFW)");
}

// The offscreen loop on a fake clock: each frame takes 10 ms of fake time.
struct FakeLoop {
  // Starts at 1000, the same value as the start in sample_state.
  common::FakeClock clock{1000};
  std::vector<bool> frame_results;  // beyond the list: every frame succeeds
  int frames_asked = 0;
  double slept = 0;

  // The callbacks capture this, so the FakeLoop must stay alive and in place while the loop runs.
  detail::ClosedLoopSteps steps() {
    detail::ClosedLoopSteps st;
    st.clock = clock.fn();
    st.frame = [this](double) {
      const bool ok = frames_asked < static_cast<int>(frame_results.size())
                          ? frame_results[static_cast<std::size_t>(frames_asked)]
                          : true;
      ++frames_asked;
      // Time passes for failed frames too. If the clock stood still, the loop would not reach its
      // length.
      clock.advance(0.010);
      return ok;
    };
    st.sleep = [this](double s) {
      slept += s;
      clock.advance(s);
    };
    return st;
  }
};

// Polls for up to 10 s of real time (2000 waits of 5 ms). The loops below run on a fake clock and
// could be over before the sampler has its first reading. A failed ASSERT here leaves this helper,
// not the calling test.
void wait_first_reading(const detail::TelemetrySampler& sampler) {
  for (int i = 0; i < 2000 && sampler.latest().second == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GT(sampler.latest().second, 0u);
}

TEST(HardStress, LoopRunsTheLengthCountsFailedFramesAndObeysTheStop) {
  const detail::TelemetrySampler sampler([] { return HardStressTelemetry{}; }, 0.5);
  wait_first_reading(sampler);
  FakeLoop fake;
  fake.frame_results = {true, false, false, true};
  HardStressState s = sample_state(0);
  s.start = fake.clock.now();
  detail::run_closed_loop(s, 15, {}, 90.0, sampler, fake.steps());
  EXPECT_EQ(s.dropped, 2u);
  // Two refused frames, one pause of 10 ms each.
  EXPECT_DOUBLE_EQ(fake.slept, 0.020);
  EXPECT_NEAR(static_cast<double>(s.frames), 1498, 1);
  // A limit of 90 is set but the readings carry no temperature, and an absent figure does not
  // count as hot.
  EXPECT_FALSE(s.thermal_stop);
  EXPECT_EQ(s.last_probe.has_value(), true);

  FakeLoop stopped;
  HardStressState t = sample_state(0);
  t.start = stopped.clock.now();
  int asked = 0;
  detail::run_closed_loop(
      t, 15, [&] { return ++asked > 5; }, std::nullopt, sampler, stopped.steps());
  // Asks 1 to 5 let a frame through and the sixth stops the loop.
  EXPECT_EQ(t.frames, 5u);
}

TEST(HardStress, AStandInNvidiaToolAtTheLimitStopsTheRun) {
  // The recorded table reads 45 °C.
  const orvo::testing::FakeSmi smi("example_gtx1650_p8.csv");
  const detail::TelemetrySampler sampler(
      [] {
        // The empty snapshot leaves the tool as the one source of the temperature.
        return detail::probe_hard_stress_telemetry(inventory::detail::nvidia_metrics_uncached,
                                                   [] { return sensors::Snapshot{}; });
      },
      0.5);
  wait_first_reading(sampler);
  FakeLoop fake;
  HardStressState s = sample_state(0);
  s.start = fake.clock.now();
  // The limit equals the reading, which shows that reaching the limit is enough to stop.
  detail::run_closed_loop(s, 600, {}, 45.0, sampler, fake.steps());
  EXPECT_TRUE(s.thermal_stop);
  // Heat is checked after the frame, hence one frame and not none.
  EXPECT_EQ(s.frames, 1u);
  EXPECT_EQ(s.peak_temp_c, 45.0);
  auto hot_end = end_at(0.01);
  hot_end.temp_limit_c = 45.0;
  const HardStressResult r = detail::finalize_result(s, hot_end);
  EXPECT_EQ(r["passed"], false);
  EXPECT_EQ(r["message"].get<std::string>().rfind(
                "Hard Stress GPU [FECHADO]: limite térmico (45°C) — parado · Donut · pico 45°C", 0),
            0u);

  // Under the limit the run goes its length.
  FakeLoop cool;
  HardStressState c = sample_state(0);
  c.start = cool.clock.now();
  detail::run_closed_loop(c, 15, {}, 46.0, sampler, cool.steps());
  EXPECT_FALSE(c.thermal_stop);
  // 15 s at 10 ms per frame is about 1500 frames; 1000 leaves ample room.
  EXPECT_GT(c.frames, 1000u);
}

// The same path as the NVIDIA test, with the figures coming from the third source, the kernel's
// sensor files.
TEST(HardStress, AnAmdCardsKernelSensorsGiveTheTemperatureAndTheThermalStop) {
  // The recorded card reads 56 °C at its edge and 36 W; no NVIDIA tool answers.
  const auto root = std::filesystem::path(ORVO_TESTDATA) / "hwmon/lact_amd_rx6900xt";
  // The path is copied into the lambda, as the sampler calls the probe on its own schedule. The
  // throwing NVIDIA source and the empty snapshot leave both figures to the sensor files.
  const auto probe = [root] {
    return detail::probe_hard_stress_telemetry(
        []() -> inventory::GpuMetrics { throw std::runtime_error("sem nvidia-smi"); },
        [] { return sensors::Snapshot{}; },
        [root] { return sensors::detail::read_hwmon_gpu(root); });
  };
  // The probe is first called directly, so a misread table shows up here and not as a loop that
  // fails to stop.
  EXPECT_EQ(probe(), (HardStressTelemetry{56.0, 36.0, std::nullopt, std::nullopt, std::nullopt,
                                          std::nullopt}));
  const detail::TelemetrySampler sampler(probe, 0.5);
  wait_first_reading(sampler);

  FakeLoop hot;
  HardStressState s = sample_state(0);
  s.start = hot.clock.now();
  detail::run_closed_loop(s, 600, {}, 56.0, sampler, hot.steps());
  EXPECT_TRUE(s.thermal_stop);
  EXPECT_EQ(s.frames, 1u);
  // Figures the card does not give are left out of the text; there is no placeholder for VRAM.
  EXPECT_EQ(detail::fmt_metrics(s), "56°C · 36 W");
  auto end = end_at(0.01);
  end.temp_limit_c = 56.0;
  const HardStressResult r = detail::finalize_result(s, end);
  // A thermal stop fails the run even though a frame was drawn, and the peak that caused it is
  // kept in the result.
  EXPECT_EQ(r["peak_temp_c"], 56.0);
  EXPECT_EQ(r["passed"], false);
  EXPECT_EQ(r["message"],
            "Hard Stress GPU [FECHADO]: limite térmico (56°C) — parado · Donut · pico 56°C · 36 W");

  FakeLoop cool;
  HardStressState c = sample_state(0);
  c.start = cool.clock.now();
  // One degree above the reading is enough to let the run go its length.
  detail::run_closed_loop(c, 15, {}, 57.0, sampler, cool.steps());
  EXPECT_FALSE(c.thermal_stop);
  EXPECT_GT(c.frames, 1000u);
}

}  // namespace
}  // namespace orvo::engines
