// The OpenCL run on the CPU runtime (run with ORVOVANTREX_OPENCL_CPU=1 and POCL_MEMORY_LIMIT=1,
// as scripts/test does), in this process, with the NVIDIA tool's stand-in naming the CPU device.
// The sustained phase's timers run on a clock that ticks with every reading, so pulses, soaks and
// pauses come in seconds of test time however fast the device is.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <new>

#include "engines/gpu_engine.h"
#include "engines/gpu_options.h"
#include "engines/gpu_worker.h"
#include "engines/gpu_worker_test_util.h"
#include "engines/gpu_worker_wgpu.h"
#include "engines/testing/payload_round_trip.h"
#include "platform/opencl.h"

namespace orvo::engines {
namespace {

using testing_support::FakeSmiTool;

// Keeps the messages and lets a test react to each as it is sent (to set the stop, or to change
// the temperature the tool reports).
struct RunLog final : StatusSink {
  // In order of arrival, one entry per message, so an index into shape() is also an index into
  // this.
  std::vector<StatusMessage> got;
  std::function<void(const StatusMessage&)> on_put;
  bool stop = false;
  // The message is stored before the hook runs, so a hook that looks at `got` finds it there. The
  // worker runs in the test's own call, so a stop set by the hook holds at the worker's next test.
  void put(const StatusMessage& m) noexcept override {
    got.push_back(m);
    if (on_put) on_put(m);
  }
  StopTest stop_test() {
    // Reads the flag at each call, so a later change is seen. It holds a pointer to this log,
    // which must outlive the run.
    return [this] { return stop; };
  }
  // "kind|label|detail" for phases, "kind|message" for text, "kind" for other JSON.
  std::vector<std::string> shape() const {
    std::vector<std::string> out;
    for (const auto& m : got) {
      std::string line(status_kind_name(m.kind));
      if (m.kind == StatusKind::gpu_phase) {
        // Only label and detail are kept. A test that needs another field, such as the phase key,
        // parses the message itself.
        const auto j = *common::parse_json(m.message);
        line += "|" + j["label"].get<std::string>() + "|" + j["detail"].get<std::string>();
      } else if (m.kind == StatusKind::gpu_alert) {
        line += "|" + common::parse_json(m.message)->at("message").get<std::string>();
      } else if (m.message.empty() || (m.message[0] != '{' && m.message[0] != '[')) {
        line += "|" + m.message;
      }
      out.push_back(line);
    }
    return out;
  }
  // Keeps the order of sending, so front() is the first message of a kind and back() the last.
  // Must be asked only for kinds whose text is JSON, as the parse result is dereferenced
  // unchecked.
  std::vector<common::Json> json_of(StatusKind kind) const {
    std::vector<common::Json> out;
    for (const auto& m : got) {
      if (m.kind == kind) out.push_back(*common::parse_json(m.message));
    }
    return out;
  }
};

// Every reading of the clock moves it on by `tick`; a sleep moves it by its length.
struct TickingClock {
  double t = 5000.0;
  double tick;
  explicit TickingClock(double step) : tick(step) {}
  WorkerClock fn() {
    // A reading returns the time after the step: with a tick of 0.2 the first is 5000.2. Time thus
    // passes even in a loop that never sleeps. Both functions point to this object, which must
    // outlive the run.
    return {[this] { return t += tick; }, [this](double s) { t += s; }};
  }
};

std::string device_name() {
  // Takes the first device, the one index 0 selects in the tests. Without a device the name is
  // empty and SetUp fails.
  const auto listing = platform::list_opencl_devices();
  return listing.devices.empty() ? std::string() : listing.devices.front().name;
}

class GpuOpenClRun : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = device_name();
    // A fatal failure in SetUp keeps the test body from running, so a missing runtime shows as
    // this message and not as a string of odd mismatches.
    ASSERT_FALSE(name_.empty()) << "needs the CPU runtime: ORVOVANTREX_OPENCL_CPU=1";
    // Puts the CPU device's name in place of the card's in the tool's recorded answer, so the
    // telemetry lookup by name finds a match. Every test then starts at 50 °C.
    smi_.rename("linux_rtx2080super_595.71.05_query-gpu_load.csv", "NVIDIA GeForce RTX 2080 SUPER",
                name_);
    smi_.temperature("50");
  }
  static common::Json options(common::Json given) {
    // Overwrites any seed given, so the scan texts can be foretold: cycle 1 shows 1000 ^ 1 = 1001.
    given["seed"] = 1000;
    return detail::entry_options(given, 70);
  }
  std::string name_;
  FakeSmiTool smi_;
};

// With the stop set from the start, each optional phase is skipped and the sustained loop makes no
// turn, yet the opening, the sustained phase message and the closing are all sent.
TEST_F(GpuOpenClRun, AStopBeforeTheStartSkipsTheTestsButClosesNormally) {
  RunLog run;
  run.stop = true;
  // Past the end of the list: the last device.
  run_opencl_worker(run.stop_test(), GpuChannel{run, {}}, options({{"profile", "complete"}}), 5,
                    true);
  const auto shape = run.shape();
  // Five opening and four closing messages are the least a run sends; the test guards the use of
  // shape[4] below.
  ASSERT_GE(shape.size(), 9u);
  const auto alloc = run.json_of(StatusKind::gpu_allocation);
  // One record comes from the allocation, the other from the closing.
  ASSERT_EQ(alloc.size(), 2u);
  // The regions depend on how the runtime splits the pool; one per 32 bits of a 128-bit bus at
  // least.
  const std::string ready_head = fmt::format("ready|{} · pool {} MB / meta {} MB · {} buf · ",
                                             name_, alloc[0]["allocated_mb"].get<std::int64_t>(),
                                             alloc[0]["target_mb"].get<std::int64_t>(),
                                             alloc[0]["buffer_count"].get<std::int64_t>());
  const std::string ready_tail = " faixas lógicas · OpenCL";
  // Head and tail are asserted before the middle is cut out, since the length computed for substr
  // relies on both being there.
  ASSERT_EQ(shape[4].rfind(ready_head, 0), 0u) << shape[4];
  ASSERT_TRUE(shape[4].ends_with(ready_tail)) << shape[4];
  const std::string regions =
      shape[4].substr(ready_head.size(), shape[4].size() - ready_head.size() - ready_tail.size());
  // 128 / 32 = 4 regions at the least; the exact number is left open.
  EXPECT_GE(std::stoi(regions), 4) << shape[4];
  const std::string ready = shape[4];
  std::vector<std::string> want = {
      "gpu_phase|Inicializando OpenCL|enumerando dispositivos", "gpu_telemetry",
      "gpu_phase|Alocando pool VRAM|meta adaptativa segura", "gpu_allocation", ready};
  // Whether the pool had to shrink depends on the machine, so the line is expected only when the
  // record itself gives a reason.
  if (!alloc[0]["reduction_reason"].is_null()) {
    want.push_back("metric|Alocação: " + alloc[0]["reduction_reason"].get<std::string>());
  }
  for (const char* s : {"gpu_phase|Compute + hold VRAM|carga sustentada", "gpu_telemetry",
                        "gpu_allocation", "stopped|finalizado"}) {
    want.emplace_back(s);
  }
  EXPECT_EQ(shape, want);
  const auto telemetry = run.json_of(StatusKind::gpu_telemetry);
  EXPECT_EQ(telemetry[0]["when"], "before");
  EXPECT_EQ(telemetry[0]["temp_c"], 50);
  EXPECT_EQ(telemetry[1]["when"], "after");
  // No temperature was read in the loop, so there is no peak: the telemetry message leaves the key
  // out, while the allocation record carries it as null.
  EXPECT_FALSE(telemetry[1].contains("peak_temp_c"));
  EXPECT_TRUE(alloc[1]["peak_temp_c"].is_null());
  // The scan was asked for but never began, so the count is still 0.
  EXPECT_EQ(alloc[1]["mats_cycles"], 0);
}

// The same faulty scan is run twice: first it must end the run at its alert, then, with
// continue_on_error, it must go on to a normal close.
TEST_F(GpuOpenClRun, ACycleWithErrorsEndsTheRunUnlessTheProfileGoesOn) {
  for (const bool go_on : {false, true}) {
    RunLog run;
    // Stops at the message that opens the sustained phase, so the loop makes no turn. A run that
    // ends at the scan alert never gets this far and needs no stop.
    run.on_put = [&](const StatusMessage& m) {
      if (m.kind == StatusKind::gpu_phase &&
          m.message.find("carga sustentada") != std::string::npos)
        run.stop = true;
    };
    // The planted word of the first cycle stands for a faulty card.
    run_opencl_worker(run.stop_test(), GpuChannel{run, {}},
                      options({{"profile", "vram"},
                               {"mats_patterns", {"solid"}},
                               {"bit_fade", false},
                               {"inject_fault", true},
                               {"mats_coverage_percent", 1},
                               {"vram_clear_hold_s", 10},
                               {"continue_on_error", go_on}}),
                      0, true);
    const auto shape = run.shape();
    // One pattern key, because bit_fade is off, and the seed 1000 ^ 1 = 1001.
    const auto at =
        std::find(shape.begin(), shape.end(),
                  fmt::format("gpu_phase|Varredura MATS ciclo 1|1 padrões · seed {}", 1000 ^ 1));
    ASSERT_NE(at, shape.end()) << go_on;
    EXPECT_EQ(std::count(shape.begin(), shape.end(), "metric|MATS R00_A1: 2 erros"), 1);
    EXPECT_EQ(std::count(shape.begin(), shape.end(), "metric|MATS ciclo 1: 2 erros"), 1);
    const auto alerts = run.json_of(StatusKind::gpu_alert);
    // Exactly one alert also shows that no other check complained; the vram profile runs no
    // compute checks.
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]["kind"], "mats_errors");
    EXPECT_EQ(alerts[0]["message"], "MATS detectou 2 erros de VRAM");
    EXPECT_EQ(alerts[0]["total_errors"], 2);
    EXPECT_EQ(alerts[0]["cycle"], 1);
    // The one planted fault is a single fault record, though it adds two to the error total.
    ASSERT_EQ(alerts[0]["faults"].size(), 1u);
    EXPECT_EQ(alerts[0]["faults"][0]["pattern"], "solid 0x00000000");
    const auto report = run.json_of(StatusKind::mats_report);
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0]["total_errors"], 2);
    // The alert and the cycle with their faults read back into what was sent.
    const auto read_back = testing_support::expect_payloads_read_back(run.got);
    EXPECT_TRUE(read_back.contains(StatusKind::gpu_alert));
    EXPECT_TRUE(read_back.contains(StatusKind::mats_report));
    if (!go_on) {
      EXPECT_EQ(run.got.back().kind, StatusKind::gpu_alert);  // no closing messages
    } else {
      EXPECT_EQ(shape.back(), "stopped|finalizado");
      // The cycle counts as done even though it found errors.
      EXPECT_EQ(run.json_of(StatusKind::gpu_allocation).back()["mats_cycles"], 1);
      // A hold below 15 s is no hold.
      for (const auto& line : shape) EXPECT_EQ(line.find("Hold VRAM"), std::string::npos) << line;
    }
  }
}

// The stop is set by the scan's own phase message, before the scan itself begins. The report and
// the closing must still come, but not the hold, although 15 s is long enough for one.
TEST_F(GpuOpenClRun, AStopDuringTheFirstCycleSkipsTheHoldAndClosesNormally) {
  RunLog run;
  run.on_put = [&](const StatusMessage& m) {
    if (m.kind == StatusKind::gpu_phase && m.message.find("Varredura MATS") != std::string::npos)
      run.stop = true;
  };
  run_opencl_worker(run.stop_test(), GpuChannel{run, {}},
                    options({{"profile", "complete"},
                             {"skip_compute", true},
                             {"mats_patterns", {"solid", "checker"}},
                             {"bit_fade", true},
                             {"vram_clear_hold_s", 15}}),
                    0, true);
  const auto shape = run.shape();
  // The fade key joins the keys asked for, so its label comes last.
  const auto reports = run.json_of(StatusKind::mats_report);
  ASSERT_EQ(reports.size(), 1u);
  // The solid and checker keys give two labels each and fade gives one, so three keys make five
  // labels. The phase text counts keys, hence "3 padrões" below.
  EXPECT_EQ(common::dump(reports[0]["patterns"]),
            R"(["solid 0x00000000", "solid 0xFFFFFFFF", "checkerboard 0x55555555", )"
            R"("checkerboard 0xAAAAAAAA", "bit-fade hold"])");
  EXPECT_EQ(
      std::count(shape.begin(), shape.end(),
                 fmt::format("gpu_phase|Varredura MATS ciclo 1|3 padrões · seed {}", 1000 ^ 1)),
      1);
  // Comparing just the last four messages leaves the number of metric lines before them open.
  const auto tail = std::vector<std::string>(shape.end() - 4, shape.end());
  EXPECT_EQ(tail,
            (std::vector<std::string>{"gpu_phase|Compute + hold VRAM|carga sustentada",
                                      "gpu_telemetry", "gpu_allocation", "stopped|finalizado"}));
  for (const auto& line : shape) EXPECT_EQ(line.find("Hold VRAM"), std::string::npos) << line;
  EXPECT_EQ(run.json_of(StatusKind::gpu_allocation).back()["mats_cycles"], 1);
}

// Both cases stop the run from inside the Hard Stress call, so what follows the compute phase is
// only what that step sends, then the closing.
TEST_F(GpuOpenClRun, HardStressRunsAfterTheComputeChecksAndItsFailureIsOnlyAWarning) {
  struct Case {
    bool fails;
    std::vector<std::string> want;  // after the compute phase
  };
  for (const Case& c : std::vector<Case>{
           {false,
            {"gpu_phase|Hard Stress GPU [FECHADO]|offscreen + VRAM · ~5 min", "gpu_graphics",
             "metric|Hard Stress GPU concluído"}},
           {true,
            {"gpu_phase|Hard Stress GPU [FECHADO]|offscreen + VRAM · ~5 min",
             "gpu_alert|Hard Stress GPU avisou (seguindo Varredura VRAM): sem janela"}},
       }) {
    RunLog run;
    std::vector<HardStressOptions> asked;
    // Plays the Hard Stress run: it notes the options it was given, sets the stop so that no scan
    // follows, and either throws or returns a small result.
    const HardStressRunner hard_stress = [&](const HardStressOptions& o) -> common::Json {
      asked.push_back(o);
      run.stop = true;
      if (c.fails) throw WgpuError("sem janela");
      return {{"mode", "hard_stress"}, {"message", ""}};
    };
    run_opencl_worker(run.stop_test(), GpuChannel{run, {}},
                      options({{"profile", "complete"},
                               {"hard_stress_gpu", true},
                               {"hard_stress_present", false},
                               {"hard_stress_seconds", 300},
                               {"gpu_temp_limit_c", 0},
                               {"hard_stress_scene", "pixel"}}),
                      0, true, WorkerClock::real(), hard_stress);
    const auto shape = run.shape();
    const auto at = std::find(shape.begin(), shape.end(),
                              "gpu_phase|Suite compute / PCIe|checksums verificáveis");
    ASSERT_NE(at, shape.end());
    // Makes sure the range copied on the next line lies within the messages.
    ASSERT_GT(shape.end() - at, static_cast<std::ptrdiff_t>(c.want.size()));
    // Starts right after the compute phase message, so an alert from the compute checks would fail
    // the comparison too.
    EXPECT_EQ(std::vector<std::string>(at + 1, at + 1 + c.want.size()), c.want) << c.fails;
    EXPECT_EQ(shape.back(), "stopped|finalizado");
    ASSERT_EQ(asked.size(), 1u);
    // The 300 s given in the options, which the phase text shows as 300 / 60 = 5 min.
    EXPECT_EQ(asked[0].seconds, 300.0);
    // This and the burn loops are set by the OpenCL run itself; the options above do not name
    // them.
    EXPECT_EQ(asked[0].backend, "auto");
    EXPECT_EQ(asked[0].burn_loops, 128.0);
    EXPECT_EQ(asked[0].width, 1920);
    // A limit of 0 in the options means none, so the runner gets an empty value and not a limit of
    // 0 °C.
    EXPECT_FALSE(asked[0].temp_limit_c.has_value());
    EXPECT_EQ(asked[0].scene, "pixel");
    if (c.fails) {
      EXPECT_EQ(run.json_of(StatusKind::gpu_alert)[0]["engine"], "hard_stress");
    } else {
      EXPECT_EQ(run.json_of(StatusKind::gpu_graphics)[0],
                (common::Json{{"hard_stress_suite", {{"mode", "hard_stress"}, {"message", ""}}},
                              {"hard_stress", true}}));
    }
  }

  // The VRAM profile runs neither the compute checks nor Hard Stress, even when the options say
  // not to skip the compute checks.
  RunLog vram;
  // The stop comes only at the sustained phase, so the compute checks and Hard Stress have had
  // their chance to run and their absence means something.
  vram.on_put = [&](const StatusMessage& m) {
    if (m.kind == StatusKind::gpu_phase && m.message.find("carga sustentada") != std::string::npos)
      vram.stop = true;
  };
  run_opencl_worker(vram.stop_test(), GpuChannel{vram, {}},
                    options({{"profile", "vram"},
                             {"skip_compute", false},
                             {"hard_stress_gpu", true},
                             {"mats_patterns", {"solid"}},
                             {"mats_coverage_percent", 1},
                             {"bit_fade", false}}),
                    0, true);
  // Shows that the run did get past the point where the skipped steps would have been.
  EXPECT_EQ(vram.json_of(StatusKind::mats_report).size(), 1u);
  for (const auto& line : vram.shape()) {
    EXPECT_EQ(line.find("Hard Stress"), std::string::npos) << line;
    EXPECT_EQ(line.find("Suite compute"), std::string::npos) << line;
  }
  EXPECT_EQ(vram.shape().back(), "stopped|finalizado");
}

// Goes through gpu_worker instead of calling the OpenCL run directly. The OpenCL start message
// must be the very first, so nothing else was tried or announced before it.
TEST_F(GpuOpenClRun, TheOpenClKeyGoesStraightToTheOpenClRun) {
  RunLog run;
  // The start message itself contains "OpenCL", so the run is stopped at once and only opens and
  // closes.
  run.on_put = [&](const StatusMessage& m) {
    if (m.kind == StatusKind::gpu_phase && m.message.find("OpenCL") != std::string::npos)
      run.stop = true;
  };
  GpuWorkerArgs args;
  args.options = {{"gpu_backend", "opencl"}, {"profile", "vram"}};
  gpu_worker(run.stop_test(), GpuChannel{run, {}}, args);
  const auto shape = run.shape();
  ASSERT_FALSE(shape.empty());
  EXPECT_EQ(shape.front(), "gpu_phase|Inicializando OpenCL|enumerando dispositivos");
  EXPECT_EQ(shape.back(), "stopped|finalizado");
}

// The first load pulse has no message of its own, as it begins with the soak phase. Rest and load
// then take turns, and the run stops at the second load message.
TEST_F(GpuOpenClRun, PulsesAndSoakRewritesFollowTheirTimers) {
  RunLog run;
  int load_pulses = 0;
  run.on_put = [&](const StatusMessage& m) {
    // The kind and the text are tested first, so the counter moves only for load pulse messages.
    if (m.kind == StatusKind::gpu_phase && m.message.find("Pulso de carga") != std::string::npos &&
        ++load_pulses == 2) {
      run.stop = true;
    }
  };
  // At 0.2 s a reading, a load pulse of 3 s is over after about 15 readings, and the 2 s soak
  // period comes due within it.
  TickingClock clock(0.2);
  run_opencl_worker(run.stop_test(), GpuChannel{run, {}},
                    options({{"profile", "burn"},
                             {"skip_compute", true},
                             {"vram_clear_hold_s", 0},
                             {"pulse_on_s", 3},
                             {"pulse_off_s", 1},
                             {"soak_rewrite_s", 2},
                             {"gpu_temp_limit_c", 0},
                             {"thermal_target_c", 0}}),
                    0, false, clock.fn());
  std::vector<std::string> phases;
  for (const auto& s : run.shape()) {
    // Soak messages fall between the pulses at places that depend on the count of clock readings,
    // so they are left out of the ordered comparison and counted below.
    if (s.rfind("gpu_phase|", 0) == 0 && s.find("Soak rewrite OK") == std::string::npos) {
      phases.push_back(s);
    }
  }
  // With limit and target both 0 the soak text prints dashes instead of degrees.
  EXPECT_EQ(phases, (std::vector<std::string>{
                        "gpu_phase|Inicializando OpenCL|enumerando dispositivos",
                        "gpu_phase|Alocando pool VRAM|meta adaptativa segura",
                        "gpu_phase|Soak VRAM quente|hold + rewrite · meta térmica —°C · limite —°C",
                        "gpu_phase|Repouso pulsado|1s",
                        "gpu_phase|Pulso de carga|3s",
                        "gpu_phase|Repouso pulsado|1s",
                        "gpu_phase|Pulso de carga|3s",
                    }));
  const auto alloc = run.json_of(StatusKind::gpu_allocation);
  const std::string soak_ok =
      fmt::format("gpu_phase|Soak rewrite OK|padrão regravado · {} MB quentes",
                  alloc.front()["allocated_mb"].get<std::int64_t>());
  const auto shape = run.shape();
  // Only a lower bound, as the number of rewrites depends on how often the loop reads the clock.
  EXPECT_GE(std::count(shape.begin(), shape.end(), soak_ok), 1);
  const auto progress = std::count_if(shape.begin(), shape.end(), [](const std::string& s) {
    return s.find(" MB alocados · ") != std::string::npos &&
           s.find(" passes · compute+VRAM estável") != std::string::npos;
  });
  EXPECT_GE(progress, 2);
  EXPECT_EQ(shape.back(), "stopped|finalizado");
  EXPECT_TRUE(run.json_of(StatusKind::gpu_alert).empty());
  // The burn profile's scan cycles were switched off with the scan.
  EXPECT_TRUE(run.json_of(StatusKind::mats_report).empty());
}

// With a limit of 80 the load may resume below 75. The stages run from 0, normal, to 1, at 85 °C,
// 2, cooled to 75.4 °C, and 3, cooled to 74.6 °C; the resume message then stops the run.
TEST_F(GpuOpenClRun, AStayAtTheLimitIsOnePauseThatEndsFiveDegreesBelow) {
  // The card reaches the limit once the load runs, stays there for three readings, cools to
  // just above the resume point for a while, then just below it.
  RunLog run;
  double t = 5000.0;
  int stage = 0, sleeps_at_limit = 0;
  double cooled_at = 0;
  std::size_t below_from = 0;
  run.on_put = [&](const StatusMessage& m) {
    // Waits for the first telemetry sent from within the loop, which follows a load pass, so the
    // heat arrives while the load is really running. The match relies on the space after the colon
    // in the JSON text.
    if (stage == 0 && m.kind == StatusKind::gpu_telemetry &&
        m.message.find(R"("when": "during")") != std::string::npos) {
      smi_.temperature("85");
      stage = 1;
    }
    if (m.kind == StatusKind::gpu_phase && m.message.find("Retomando carga") != std::string::npos) {
      run.stop = true;
    }
  };
  const WorkerClock clock{[&] {
                            t += 0.2;
                            // Holds 75.4 °C for more than 5 s of test time so that the loop can
                            // take readings there, then drops below 75. The size of the log marks
                            // the earliest place a resume may appear.
                            if (stage == 2 && t > cooled_at + 5) {
                              smi_.temperature("74.6");
                              below_from = run.got.size();
                              stage = 3;
                            }
                            return t;
                          },
                          [&](double s) {
                            t += s;
                            // Tells the pause's sleep from others by its length. The constant
                            // reaches this function unchanged and 1.5 is exact in binary, so
                            // comparing doubles with == holds.
                            if (s == 1.5 && ++sleeps_at_limit == 3) {
                              smi_.temperature("75.4");
                              cooled_at = t;
                              stage = 2;
                            }
                          }};
  run_opencl_worker(
      run.stop_test(), GpuChannel{run, {}},
      options({{"profile", "vram"}, {"vram_clear_hold_s", 0}, {"gpu_temp_limit_c", 80}}), 0, false,
      clock);
  // Proves that all temperature steps were gone through; a resume at 75.4 °C would have stopped
  // the run at stage 2.
  EXPECT_EQ(stage, 3);
  EXPECT_EQ(sleeps_at_limit, 3);
  const auto alerts = run.json_of(StatusKind::gpu_alert);
  // Three sleeps at the limit, yet one alert: a pause is announced when it starts and not at each
  // reading.
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0]["kind"], "thermal_pause");
  EXPECT_EQ(alerts[0]["message"], "Temperatura GPU 85°C ≥ limite 80°C — pausando carga");
  EXPECT_EQ(alerts[0]["temp_c"], 85.0);
  const auto shape = run.shape();
  const auto pause = std::find(shape.begin(), shape.end(),
                               "gpu_phase|Pausa térmica|85°C · cobertura preservada · sem BSOD");
  // 74.6 is printed without decimals and so reads 75.
  const auto resume = std::find(shape.begin(), shape.end(), "gpu_phase|Retomando carga|75°C");
  ASSERT_NE(pause, shape.end());
  ASSERT_NE(resume, shape.end());
  EXPECT_EQ(std::count(shape.begin(), shape.end(), *pause), 1);
  // A resume before this mark would have been taken at 75.4 °C, which is under the limit but not
  // under 75.
  EXPECT_GE(static_cast<std::size_t>(resume - shape.begin()), below_from)
      << "75.4 °C is not below the resume point";
  // shape() writes one line per message, so the resume's index also finds its full JSON, where the
  // phase key is kept. It is "stress" because this run does not soak.
  EXPECT_EQ(common::parse_json(run.got[resume - shape.begin()].message)->at("phase"), "stress");
  const auto after = run.json_of(StatusKind::gpu_telemetry).back();
  EXPECT_EQ(after["when"], "after");
  // The peak stays at 85 although the last reading was 74.6.
  EXPECT_EQ(after["peak_temp_c"], 85.0);
  EXPECT_EQ(run.json_of(StatusKind::gpu_allocation).back()["peak_temp_c"], 85.0);
  EXPECT_EQ(shape.back(), "stopped|finalizado");
}

// Each case throws a real exception, since failure_text decides by its dynamic type. The pair with
// codes -4 and -5 shows that an OpenCL error counts as memory by its code and not by its class.
TEST(GpuRunFailure, RunningOutOfMemoryIsToldApartFromOtherFailures) {
  struct Case {
    std::function<void()> raise;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{
           {[] { throw VramOutOfMemory("nenhum buffer VRAM alocado"); },
            "falha de alocação VRAM: nenhum buffer VRAM alocado"},
           {[] { throw std::bad_alloc(); }, "falha de alocação VRAM: std::bad_alloc"},
           {[] { throw OpenClError("clCreateBuffer falhou (código -4)", -4); },
            "falha de alocação VRAM: clCreateBuffer falhou (código -4)"},
           {[] { throw OpenClError("clEnqueueNDRangeKernel falhou (código -5)", -5); },
            "falha OpenCL: clEnqueueNDRangeKernel falhou (código -5)"},
           {[] { throw std::runtime_error("programa não compilou"); },
            "falha OpenCL: programa não compilou"},
       }) {
    try {
      c.raise();
      // Reached only if the case threw nothing, which would otherwise pass without a comparison.
      FAIL();
    } catch (const std::exception& e) {
      // The exception is caught by reference, so its derived type is still there for the casts in
      // failure_text.
      EXPECT_EQ(detail::failure_text(e), c.text);
    }
  }
}

}  // namespace
}  // namespace orvo::engines
