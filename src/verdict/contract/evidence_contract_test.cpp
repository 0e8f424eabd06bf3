// What the producers really send, through the evidence accumulator, into the verdicts: real CPU,
// RAM and GPU worker processes (the RAM and GPU ones with a planted fault), a volume benchmark that
// reads back a flipped byte, drive records and kernel-log lines of the event watchers. Each run
// must come out with the result, fault locus and findings a technician would expect.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "common/text.h"
#include "diskevents/kernel_log.h"
#include "diskevents/scratch_test_util.h"
#include "diskevents/volume_benchmark.h"
#include "engines/cpu_worker.h"
#include "engines/gpu_worker.h"
#include "engines/memory_worker.h"
#include "engines/testing/live_run.h"
#include "platform/opencl.h"
#include "testing/test_util.h"
#include "verdict/diagnostics.h"
#include "verdict/evidence_accumulator.h"
#include "verdict/fault_locus.h"
#include "verdict/gpu_verdict.h"
#include "verdict/run_verdict.h"

namespace orvo::verdict {
namespace {

using namespace std::chrono_literals;
using engines::StatusKind;
using engines::StatusMessage;

// The run as the window would close it: the GPU verdict when the GPU was tested, the final
// result, then the saved report with its locus and findings.
struct Judged {
  VerdictResult result;
  std::optional<GpuVerdict> gpu;
  std::optional<std::string> locus;
  std::vector<std::string> titles;  // "severity: title"
};

Judged judge(const EvidenceAccumulator& acc, const std::string& test, bool gpu_tested) {
  const RunEvidence& ev = acc.evidence();
  Judged out;
  if (gpu_tested) out.gpu = evaluate_gpu_verdict(gpu_verdict_input_of(ev, false, true));
  out.result = compute_final_result(false, {}, ev, out.gpu);
  Json report = to_json(ev);
  report["test"] = test;
  report["result"] = out.result.code;
  report["elapsed_seconds"] = 600.0;
  if (out.gpu) report["gpu_verdict"] = to_json(*out.gpu);
  std::optional<FaultLocus> found;
  for (const auto& f : build_findings(report, &found)) {
    out.titles.push_back(f.severity + ": " + f.title);
  }
  if (found) store_fault_locus(report, *found);
  if (const Json* locus = common::get_object(report, "fault_locus")) {
    out.locus = common::get_string(*locus, "locus");
  }
  return out;
}

std::string listed(const Judged& j) { return common::join(j.titles, "\n"); }

// Feeds everything a live run received, in order, as the window's dispatcher would.
void feed(EvidenceAccumulator& acc, const std::vector<StatusMessage>& got, const RunContext& ctx) {
  for (const auto& m : got) acc.take(m, ctx);
}

struct LiveRun : engines::testing_support::LiveRun {
  bool finish(std::unique_ptr<platform::WorkerProcess>& w, std::chrono::seconds limit = 120s) {
    const bool ended = w && w->wait(limit);
    drain();
    return ended;
  }
};

TEST(EvidenceContract, AHealthyCpuRunPasses) {
  LiveRun run;
  auto w = run.start(
      engines::kCpuWorkerKind,
      engines::cpu_worker_args({.index = 0, .mode = "thermal", .matrix_n = 128, .fft_n = 4096}));
  ASSERT_TRUE(
      run.wait_for([](const StatusMessage& m) { return m.kind == StatusKind::cpu_progress; }));
  run.stop->set();
  ASSERT_TRUE(run.finish(w));
  EvidenceAccumulator acc;
  feed(acc, run.got, {.run_active = true, .test_name = "CPU"});
  EXPECT_TRUE(acc.evidence().errors.empty()) << common::join(acc.evidence().errors, "\n");
  const auto j = judge(acc, "CPU", false);
  EXPECT_EQ(j.result.code, "PASS") << common::join(j.result.reasons, "\n");
  EXPECT_FALSE(j.locus);
  EXPECT_FALSE(std::any_of(j.titles.begin(), j.titles.end(), [](const std::string& t) {
    return t.rfind("critical", 0) == 0;
  })) << listed(j);
}

TEST(EvidenceContract, ASpoiledRamWordFailsTheRunOnRam) {
  LiveRun run;
  common::Json args = {"solid1", 3};
  for (const auto& v : engines::memory_worker_args({.index = 0,
                       .allocation = 64ll << 20,
                       .bitfade_s = 1.0,
                       .patterns = std::vector<std::string>{"solid1"},
                       .max_passes = 1,
                       .continue_on_error = false,
                       .imc_stress = false,
                       .pin_pages = false})) {
    args.push_back(v);
  }
  auto w = run.start("test_ram_spoiled", args);
  ASSERT_TRUE(run.finish(w));
  EvidenceAccumulator acc;
  std::vector<std::string> stops;
  for (const auto& m : run.got) {
    if (auto stop = acc.take(m, {.run_active = true, .test_name = "MEMÓRIA"}).stop_reason) {
      stops.push_back(*stop);
    }
  }
  ASSERT_FALSE(stops.empty());
  EXPECT_EQ(stops.front().rfind("Falha — RAM 1: FALHA Sólido 0xFF @ 12 B", 0), 0u) << stops.front();
  EXPECT_GE(acc.evidence().ram_stress.errors, 1);
  const auto j = judge(acc, "MEMÓRIA", false);
  EXPECT_EQ(j.result.code, "FAIL");
  EXPECT_EQ(j.locus, "RAM");
  EXPECT_EQ(j.titles, (std::vector<std::string>{"critical: Suspeita principal: memória RAM (alta)",
                                                "critical: Falhas durante o teste",
                                                "critical: Erro de memória RAM"}));
}

TEST(EvidenceContract, APlantedVramWordFailsTheRunOnVram) {
  orvo::testing::TempDir cache;
  orvo::testing::ScopedEnv cpu(std::string(platform::kOpenClCpuEnv), "1");
  orvo::testing::ScopedEnv mem("POCL_MEMORY_LIMIT", "1");
  orvo::testing::ScopedEnv threads("POCL_MAX_PTHREAD_COUNT", "2");
  orvo::testing::ScopedEnv cache_dir("POCL_CACHE_DIR", cache.path().string());
  ASSERT_FALSE(platform::list_opencl_devices().devices.empty());
  LiveRun run;
  run.patience = 240s;
  auto w =
      run.start(engines::kGpuWorkerKind, engines::gpu_worker_args({0,
                                                                   70,
                                                                   true,
                                                                   {{"profile", "vram"},
                                                                    {"mats_patterns", {"solid"}},
                                                                    {"bit_fade", false},
                                                                    {"inject_fault", true},
                                                                    {"mats_coverage_percent", 1},
                                                                    {"vram_clear_hold_s", 10}}}));
  ASSERT_TRUE(run.finish(w, 240s));
  EvidenceAccumulator acc;
  feed(acc, run.got, {.run_active = true, .test_name = "GPU"});
  const auto& ev = acc.evidence();
  ASSERT_EQ(ev.mats_cycles.size(), 1u);
  EXPECT_EQ(ev.mats_cycles[0].total_errors, 2);
  EXPECT_EQ(ev.mats_summary, "2 erros em 1 ciclo(s)");
  ASSERT_FALSE(ev.gpu_alerts.empty());
  EXPECT_EQ(ev.gpu_alerts[0].kind, engines::GpuAlertKind::mats_errors);
  const auto j = judge(acc, "GPU", true);
  ASSERT_TRUE(j.gpu);
  EXPECT_EQ(j.gpu->verdict, "FAIL");
  EXPECT_EQ(j.result.code, "FAIL");
  EXPECT_EQ(j.locus, "VRAM");
  EXPECT_EQ(j.titles, (std::vector<std::string>{"critical: Suspeita principal: VRAM / GPU (alta)",
                                                "critical: Falhas durante o teste",
                                                "critical: Erros na VRAM"}));
}

TEST(EvidenceContract, AFlippedByteOnReadBackFailsTheDisk) {
  orvo::testing::TempDir root;
  const diskevents::OwnScratchRoots own;
  diskevents::BenchmarkOptions o;
  o.scratch = own.ctx();
  o.size_mb = 8;
  o.verify = true;
  o.profile_name = "complete";
  o.random_samples = 64;
  o.read_hook = [](std::uint64_t off, std::uint8_t* data, std::size_t n) {
    if (off == 0 && n > 100) data[100] ^= 0x40;
  };
  const auto result = diskevents::benchmark_volume(root.path(), o);
  ASSERT_EQ(result.verify_ok, false);
  EvidenceAccumulator acc;
  const RunContext ctx{.run_active = true, .test_name = "ARMAZENAMENTO"};
  const auto r =
      acc.take({StatusKind::storage_result, "DISCO", common::dump(to_json(result)), 0}, ctx);
  EXPECT_EQ(r.stop_reason, "Benchmark de armazenamento falhou");
  const auto j = judge(acc, "ARMAZENAMENTO", false);
  EXPECT_EQ(j.result.code, "FAIL");
  EXPECT_EQ(j.locus, "DISCO");
  EXPECT_EQ(j.titles, (std::vector<std::string>{
                          "critical: Suspeita principal: armazenamento (alta)",
                          "critical: Falhas durante o teste", "critical: Verify de SSD falhou"}));
}

TEST(EvidenceContract, KernelErrorLinesReachTheVerdict) {
  struct Case {
    const char* line;
    const char* result;
  };
  const std::vector<Case> cases = {
      {"EDAC MC0: 1 UE memory read error on CPU_SrcID#0_Ha#0_Chan#0_DIMM#0", "FAIL"},
      {"EDAC MC0: 1 CE memory read error on CPU_SrcID#0_Ha#0_Chan#0_DIMM#0", "INCONCLUSIVE"},
  };
  for (const auto& c : cases) {
    const auto event = diskevents::kernel_line_event<diskevents::WheaEvent>(c.line);
    ASSERT_TRUE(event) << c.line;
    EvidenceAccumulator acc;
    acc.take_whea_event(*event);
    const auto j = judge(acc, "CPU", false);
    EXPECT_EQ(j.result.code, c.result) << c.line << "\n" << common::join(j.result.reasons, "\n");
  }
}

}  // namespace
}  // namespace orvo::verdict
