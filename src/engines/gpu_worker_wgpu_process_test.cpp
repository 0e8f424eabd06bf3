// Real GPU worker processes started from this test binary on the WebGPU back-ends: the Vulkan run
// on Dawn over SwiftShader (skipped where the library is absent), and the fallback to the OpenCL
// run on the CPU runtime when the WebGPU library cannot be loaded.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "engines/gpu_worker.h"
#include "engines/gpu_worker_wgpu.h"
#include "engines/testing/live_run.h"
#include "engines/testing/payload_round_trip.h"
#include "engines/testing/wgpu_swiftshader.h"
#include "engines/testing/worker_test_kinds.h"
#include "platform/opencl.h"
#include "testing/test_util.h"

namespace orvo::engines {

namespace testing_support {

// The GPU worker on a WebGPU library that is not there.
void gpu_without_webgpu_worker(WorkerContext& ctx) {
  // Loading fails here without ending the worker; the failed runtime is wrapped as a real engine,
  // so the error surfaces when gpu_worker asks for a device and its own fallback is what gets
  // tested.
  const auto missing = platform::load_webgpu("/nonexistent/orvo/libwebgpu_wrapper.so");
  gpu_worker(ctx.stop, GpuChannel{ctx.queue, ctx.journal}, parse_gpu_worker_args(ctx.args),
             WgpuEngine::real(missing), WorkerClock::real());
}

}  // namespace testing_support

namespace {

using namespace std::chrono_literals;

// Text that does not parse becomes a JSON null, so a broken payload shows up in the checks that
// read its fields.
common::Json json(const StatusMessage& m) {
  return common::parse_json(m.message).value_or(nullptr);
}
// Empty for messages of other kinds and for phases without a label, which lets callers skip both
// with one test.
std::string phase_label(const StatusMessage& m) {
  return m.kind == StatusKind::gpu_phase ? json(m).value("label", "") : "";
}

TEST(GpuWorkerWgpuProcess, AVulkanRunScansHoldsAndStressesUntilTheStop) {
  REQUIRE_WEBGPU();
  testing_support::LiveRun run;
  run.patience = 300s;
  // Sized to be short: a fixed 20 percent pool (the percentage counts because adaptive sizing is
  // off), one pattern at 1 percent coverage, and a one-second interval that brings the second scan
  // cycle soon after the first.
  auto w = run.start(kGpuWorkerKind, gpu_worker_args({0,
                                                      70,
                                                      true,
                                                      {{"gpu_backend", "vulkan"},
                                                       {"profile", "quick"},
                                                       {"adaptive_vram", false},
                                                       {"manual_vram_percent", 20},
                                                       {"mats_patterns", {"solid"}},
                                                       {"mats_coverage_percent", 1},
                                                       {"mats_interval_s", 1},
                                                       {"hard_stress_gpu", true},
                                                       {"hard_stress_present", false},
                                                       {"hard_stress_seconds", 15},
                                                       {"seed", 3}}}));
  ASSERT_TRUE(w);
  int reports = 0;
  // An error message ends the wait at once instead of using up the patience; the loop over all
  // messages further down then fails and prints it.
  ASSERT_TRUE(run.wait_for([&](const StatusMessage& m) {
    if (m.kind == StatusKind::error) return true;
    if (m.kind == StatusKind::mats_report) ++reports;
    return reports >= 2;
  })) << "no second scan cycle";
  ASSERT_TRUE(run.wait_for([](const StatusMessage& m) {
    return m.kind == StatusKind::error ||
           (m.kind == StatusKind::metric && m.message.ends_with(" passes · compute+hold"));
  })) << "no load progress";
  // Stopped after both a second cycle and a progress line were seen, so the checks below have all
  // phases to look at. Draining after the exit picks up the closing messages.
  run.stop->set();
  ASSERT_TRUE(w->wait(120s));
  EXPECT_EQ(w->end()->code, 0);
  run.drain();

  for (const auto& m : run.got) {
    EXPECT_EQ(m.source, "GPU");
    EXPECT_NE(m.kind, StatusKind::error) << m.message;
    // No alert at all may appear: that rules out scan and hold errors, device faults and thermal
    // pauses.
    EXPECT_NE(m.kind, StatusKind::gpu_alert) << m.message;
  }
  testing_support::expect_payloads_read_back(run.got);
  std::vector<std::string> labels;
  for (const auto& m : run.got) {
    // Collapses neighbours with the same label and keeps later returns: A, A, B, A becomes A, B,
    // A.
    if (const auto l = phase_label(m); !l.empty() && (labels.empty() || labels.back() != l)) {
      labels.push_back(l);
    }
  }
  // Eight are needed because the first seven are compared as a range and index 7 is read after
  // them.
  ASSERT_GE(labels.size(), 8u);
  // The order follows WgpuRun::run(): Hard Stress belongs to the graphics checks and so comes
  // before the first scan, and the load phase follows that scan.
  EXPECT_EQ(std::vector<std::string>(labels.begin(), labels.begin() + 7),
            (std::vector<std::string>{"Inicializando Vulkan", "Alocando recursos VRAM",
                                      "Suite compute Vulkan", "Stress 3D Vulkan",
                                      "Hard Stress GPU [FECHADO]", "MATS Vulkan ciclo 1",
                                      "Compute + hold VRAM"}));
  // Load progress goes out as metric messages, not phases, so the next new label after the load
  // phase is the second cycle.
  EXPECT_EQ(labels[7], "MATS Vulkan ciclo 2");

  std::vector<common::Json> graphics, alloc;
  for (const auto& m : run.got) {
    if (m.kind == StatusKind::gpu_graphics) graphics.push_back(json(m));
    if (m.kind == StatusKind::gpu_allocation) alloc.push_back(json(m));
    if (m.kind == StatusKind::ready) {
      // Here the first part is the display label and the second the device's own back-end name;
      // the allocation records below use the lower-case option name instead, hence
      // "vulkan/Vulkan".
      EXPECT_NE(m.message.find(" · Vulkan/Vulkan · pool "), std::string::npos) << m.message;
      EXPECT_TRUE(m.message.ends_with(" faixas")) << m.message;
    }
  }
  // One message, with the Hard Stress result nested in it rather than sent apart.
  ASSERT_EQ(graphics.size(), 1u);
  EXPECT_EQ(graphics[0]["passed"], true) << graphics[0].dump();
  EXPECT_TRUE(graphics[0]["hard_stress_suite"].is_object()) << graphics[0].dump();
  // One record follows the first allocation and one closes the run.
  ASSERT_GE(alloc.size(), 2u);
  EXPECT_EQ(alloc.front()["gpu_backend"], "vulkan/Vulkan");
  EXPECT_EQ(alloc.back()["gpu_backend"], "vulkan/Vulkan");
  // Guards the index arithmetic below, which would wrap around on a shorter list. The run ends
  // with the "after" telemetry, the last allocation record and the stopped message, so the
  // telemetry is third from the end.
  ASSERT_GE(run.got.size(), 3u);
  EXPECT_EQ(run.got[run.got.size() - 3].kind, StatusKind::gpu_telemetry);
  EXPECT_EQ(json(run.got[run.got.size() - 3])["when"], "after");
  EXPECT_EQ(run.got.back().kind, StatusKind::stopped);
  EXPECT_EQ(run.got.back().message, "finalizado");
}

TEST(GpuWorkerWgpuProcess, AutoWithoutTheLibraryRunsOnOpenCl) {
  // Declared before the variable that points to it, so it is destroyed after that one.
  orvo::testing::TempDir cache;
  // The environment has to be set before the worker starts, since the child process takes it over.
  // The POCL variables keep the CPU runtime small, with limited memory, two threads and a kernel
  // cache of its own.
  orvo::testing::ScopedEnv cpu(std::string(platform::kOpenClCpuEnv), "1");
  orvo::testing::ScopedEnv mem("POCL_MEMORY_LIMIT", "1");
  orvo::testing::ScopedEnv threads("POCL_MAX_PTHREAD_COUNT", "2");
  orvo::testing::ScopedEnv cache_dir("POCL_CACHE_DIR", cache.path().string());
  testing_support::LiveRun run;
  run.patience = 240s;
  auto w = run.start("test_gpu_no_webgpu", gpu_worker_args({0,
                                                            70,
                                                            true,
                                                            {{"gpu_backend", "auto"},
                                                             {"profile", "quick"},
                                                             {"mats_patterns", {"solid"}},
                                                             {"mats_coverage_percent", 1},
                                                             {"seed", 4}}}));
  ASSERT_TRUE(w);
  // This ending belongs to the OpenCL run; the WebGPU run's progress lines end in "compute+hold",
  // so a match shows that the load runs on OpenCL.
  ASSERT_TRUE(run.wait_for([](const StatusMessage& m) {
    return m.kind == StatusKind::error ||
           (m.kind == StatusKind::metric && m.message.ends_with(" passes · compute+VRAM estável"));
  })) << "no OpenCL load";
  run.stop->set();
  ASSERT_TRUE(w->wait(120s));
  EXPECT_EQ(w->end()->code, 0);
  run.drain();

  ASSERT_GE(run.got.size(), 3u);
  // The Vulkan phase is announced before the device is opened, so the failed try leaves its label
  // first, then the reason as a metric, then the OpenCL start.
  EXPECT_EQ(phase_label(run.got[0]), "Inicializando Vulkan");
  EXPECT_EQ(run.got[1].kind, StatusKind::metric);
  // Start and end are checked apart because the loader's own error text stands between them.
  EXPECT_TRUE(run.got[1].message.starts_with("wgpu indisponível (WebGPU não pode ser carregado: "))
      << run.got[1].message;
  EXPECT_TRUE(run.got[1].message.ends_with(") — usando OpenCL")) << run.got[1].message;
  EXPECT_EQ(phase_label(run.got[2]), "Inicializando OpenCL");
  int reports = 0;
  for (const auto& m : run.got) {
    // Falling back is not a failure: the missing library may be told as a metric but not as an
    // error.
    EXPECT_NE(m.kind, StatusKind::error) << m.message;
    if (m.kind == StatusKind::mats_report) ++reports;
  }
  EXPECT_GE(reports, 1);
  EXPECT_EQ(run.got.back().kind, StatusKind::stopped);
  EXPECT_EQ(run.got.back().message, "finalizado");
}

}  // namespace
}  // namespace orvo::engines
