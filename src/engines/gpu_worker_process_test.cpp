// Real GPU worker processes started from this test binary (testing/worker_test_main.cpp), on the
// CPU runtime, with the NVIDIA tool's stand-in naming the CPU device and reading its
// temperature from a file the test edits.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "engines/gpu_worker.h"
#include "engines/gpu_worker_test_util.h"
#include "engines/testing/live_run.h"
#include "engines/testing/payload_round_trip.h"
#include "engines/worker_runtime.h"
#include "platform/opencl.h"

namespace orvo::engines {
namespace {

using namespace std::chrono_literals;
using testing_support::FakeSmiTool;

struct LiveGpuRun : testing_support::LiveRun {
  LiveGpuRun() { patience = 240s; }
  std::unique_ptr<platform::WorkerProcess> start(const GpuWorkerArgs& args) {
    return LiveRun::start(kGpuWorkerKind, gpu_worker_args(args));
  }
};

bool is_phase(const StatusMessage& m, std::string_view label) {
  if (m.kind != StatusKind::gpu_phase) return false;
  const auto j = common::parse_json(m.message);
  return j && j->value("label", "") == label;
}

common::Json json(const StatusMessage& m) {
  return common::parse_json(m.message).value_or(nullptr);
}

// Where each expectation was met, in the order of the messages.
class Milestones {
 public:
  explicit Milestones(const std::vector<StatusMessage>& got) : got_(got) {}
  // The first message from the last match on that satisfies `pred`; fails the test when none.
  const StatusMessage* next(const char* what,
                            const std::function<bool(const StatusMessage&)>& pred) {
    for (std::size_t i = from_; i < got_.size(); ++i) {
      if (pred(got_[i])) {
        from_ = i + 1;
        return &got_[i];
      }
    }
    ADD_FAILURE() << "missing, or out of order: " << what;
    return nullptr;
  }

 private:
  const std::vector<StatusMessage>& got_;
  std::size_t from_ = 0;
};

std::function<bool(const StatusMessage&)> telemetry(std::string_view when) {
  return [w = std::string(when)](const StatusMessage& m) {
    return m.kind == StatusKind::gpu_telemetry && json(m).value("when", "") == w;
  };
}

TEST(GpuWorkerProcess, ARunOnTheCpuRuntimeReportsEveryStepInOrder) {
  orvo::testing::TempDir cache;
  orvo::testing::ScopedEnv cpu(std::string(platform::kOpenClCpuEnv), "1");
  orvo::testing::ScopedEnv mem("POCL_MEMORY_LIMIT", "1");
  orvo::testing::ScopedEnv threads("POCL_MAX_PTHREAD_COUNT", "2");
  orvo::testing::ScopedEnv cache_dir("POCL_CACHE_DIR", cache.path().string());
  const auto listing = platform::list_opencl_devices();
  ASSERT_FALSE(listing.devices.empty()) << listing.error;
  FakeSmiTool smi;
  smi.rename("linux_rtx2080super_595.71.05_query-gpu_load.csv", "NVIDIA GeForce RTX 2080 SUPER",
             listing.devices[0].name);
  smi.temperature("50");

  LiveGpuRun run;
  auto w = run.start({0,
                      70,
                      true,
                      {{"profile", "complete"},
                       {"mats_patterns", {"solid", "checker"}},
                       {"bit_fade", false},
                       {"vram_clear_hold_s", 15},
                       {"mats_interval_s", 4},
                       {"mats_coverage_percent", 2},
                       {"gpu_temp_limit_c", 80},
                       {"seed", 77}}});
  ASSERT_TRUE(w);
  // Heat the card once the sustained load reports progress; cool it once the pause is on.
  ASSERT_TRUE(run.wait_for([](const StatusMessage& m) {
    return m.kind == StatusKind::metric && m.message.find(" MB alocados · ") != std::string::npos;
  })) << "no load progress";
  smi.temperature("86");
  ASSERT_TRUE(run.wait_for([](const StatusMessage& m) { return is_phase(m, "Pausa térmica"); }));
  smi.temperature("74");
  ASSERT_TRUE(run.wait_for([](const StatusMessage& m) { return is_phase(m, "Retomando carga"); }));
  run.stop->set();
  ASSERT_TRUE(w->wait(120s));
  EXPECT_EQ(w->end()->signaled, false);
  EXPECT_EQ(w->end()->code, 0);
  run.drain();

  for (const auto& m : run.got) {
    EXPECT_EQ(m.source, "GPU");
    EXPECT_NE(m.kind, StatusKind::error) << m.message;
  }
  EXPECT_EQ(testing_support::expect_payloads_read_back(run.got),
            (std::set<StatusKind>{StatusKind::gpu_phase, StatusKind::gpu_alert,
                                  StatusKind::gpu_telemetry, StatusKind::gpu_allocation,
                                  StatusKind::gpu_clear_hold, StatusKind::mats_report}));
  Milestones at(run.got);
  const auto* before = at.next("telemetry before", telemetry("before"));
  if (before) {
    EXPECT_EQ(json(*before)["temp_c"], 50);
  }
  const auto* alloc = at.next(
      "allocation", [](const StatusMessage& m) { return m.kind == StatusKind::gpu_allocation; });
  at.next("ready", [&](const StatusMessage& m) {
    return m.kind == StatusKind::ready &&
           m.message.rfind(listing.devices[0].name + " · pool ", 0) == 0;
  });
  at.next("compute phase",
          [](const StatusMessage& m) { return is_phase(m, "Suite compute / PCIe"); });
  const auto* cycle1 = at.next(
      "scan cycle 1", [](const StatusMessage& m) { return is_phase(m, "Varredura MATS ciclo 1"); });
  if (cycle1) {
    EXPECT_EQ(json(*cycle1)["detail"], fmt::format("2 padrões · seed {}", 77 ^ 1));
    EXPECT_EQ(json(*cycle1)["round"], 1);
  }
  const auto* report = at.next(
      "its report", [](const StatusMessage& m) { return m.kind == StatusKind::mats_report; });
  if (report) {
    EXPECT_EQ(json(*report)["cycle"], 1);
    EXPECT_EQ(json(*report)["total_errors"], 0);
  }
  at.next("cycle summary",
          [](const StatusMessage& m) { return m.message == "MATS ciclo 1: sem erros"; });
  const auto* hold =
      at.next("hold", [](const StatusMessage& m) { return is_phase(m, "Hold VRAM claro"); });
  if (hold) {
    EXPECT_EQ(json(*hold)["detail"], "0 min · all-1s · sem reescrita");
  }
  at.next("hold tick", [](const StatusMessage& m) {
    return is_phase(m, "Hold VRAM claro") && json(m)["detail"] == "all-1s · resta 0.2 min";
  });
  at.next("later hold tick", [](const StatusMessage& m) {
    return is_phase(m, "Hold VRAM claro") && json(m)["detail"] == "all-1s · resta 0.1 min";
  });
  at.next("hold result", [](const StatusMessage& m) {
    return m.kind == StatusKind::gpu_clear_hold && json(m)["passed"] == true;
  });
  at.next("hold metric", [](const StatusMessage& m) {
    return m.kind == StatusKind::metric && m.message == "Hold VRAM claro OK · 15s × 1 padrão(ões)";
  });
  at.next("load phase", [](const StatusMessage& m) {
    return is_phase(m, "Compute + hold VRAM") && json(m)["detail"] == "carga sustentada";
  });
  at.next("load metrics", [](const StatusMessage& m) {
    return m.kind == StatusKind::metric && m.message.ends_with(" passes · compute+VRAM estável");
  });
  const auto* pause = at.next("thermal pause", [](const StatusMessage& m) {
    return m.kind == StatusKind::gpu_alert && json(m)["kind"] == "thermal_pause";
  });
  if (pause) {
    EXPECT_EQ(json(*pause)["message"], "Temperatura GPU 86°C ≥ limite 80°C — pausando carga");
    EXPECT_EQ(json(*pause)["temp_c"], 86.0);
  }
  at.next("pause phase", [](const StatusMessage& m) {
    return is_phase(m, "Pausa térmica") && json(m)["phase"] == "pulse";
  });
  at.next("resume", [](const StatusMessage& m) {
    return is_phase(m, "Retomando carga") && json(m)["detail"] == "74°C" &&
           json(m)["phase"] == "stress";
  });
  const auto* after = at.next("telemetry after", telemetry("after"));
  if (after) {
    EXPECT_EQ(json(*after)["peak_temp_c"], 86.0);
  }
  const auto* last_alloc = at.next("closing allocation", [](const StatusMessage& m) {
    return m.kind == StatusKind::gpu_allocation && json(m).contains("mats_cycles");
  });
  if (last_alloc && alloc) {
    const auto j = json(*last_alloc);
    EXPECT_EQ(j["peak_temp_c"], 86.0);
    EXPECT_GE(j["mats_cycles"].get<int>(), 1);
    EXPECT_EQ(j["allocated_mb"], json(*alloc)["allocated_mb"]);
  }
  ASSERT_FALSE(run.got.empty());
  EXPECT_EQ(run.got.back().kind, StatusKind::stopped);
  EXPECT_EQ(run.got.back().message, "finalizado");

  // Telemetry during the load; one pause alert for the whole stay; periodic cycles each followed
  // by the load phase again.
  Milestones load(run.got);
  load.next("load phase",
            [](const StatusMessage& m) { return is_phase(m, "Compute + hold VRAM"); });
  load.next("telemetry during", telemetry("during"));
  int pauses = 0, cycles = 0, after_cycles = 0;
  for (const auto& m : run.got) {
    if (m.kind == StatusKind::gpu_alert) {
      EXPECT_EQ(json(m)["kind"], "thermal_pause") << m.message;
      ++pauses;
    }
    if (m.kind == StatusKind::mats_report) ++cycles;
    if (is_phase(m, "Compute + hold VRAM") &&
        json(m)["detail"].get<std::string>().rfind("após ciclo ", 0) == 0)
      ++after_cycles;
  }
  EXPECT_EQ(pauses, 1);
  EXPECT_EQ(after_cycles, cycles - 1);
}

// A device whose work-groups stop below the barrier check's 256 items skips that check with a
// remark; the remark must not end the run of a healthy card before its scan, hold and load.
TEST(GpuWorkerProcess, ASkippedBarrierCheckDoesNotEndTheRun) {
  orvo::testing::TempDir cache;
  orvo::testing::ScopedEnv cpu(std::string(platform::kOpenClCpuEnv), "1");
  orvo::testing::ScopedEnv mem("POCL_MEMORY_LIMIT", "1");
  orvo::testing::ScopedEnv threads("POCL_MAX_PTHREAD_COUNT", "2");
  orvo::testing::ScopedEnv groups("POCL_MAX_WORK_GROUP_SIZE", "128");
  orvo::testing::ScopedEnv cache_dir("POCL_CACHE_DIR", cache.path().string());
  FakeSmiTool smi;
  smi.temperature("50");

  LiveGpuRun run;
  auto w = run.start({0,
                      70,
                      true,
                      {{"profile", "complete"},
                       {"mats_patterns", {"solid"}},
                       {"bit_fade", false},
                       {"vram_clear_hold_s", 15},
                       {"mats_interval_s", 600},
                       {"mats_coverage_percent", 2},
                       {"seed", 5}}});
  ASSERT_TRUE(w);
  ASSERT_TRUE(run.wait_for([](const StatusMessage& m) {
    return m.kind == StatusKind::metric && m.message.ends_with(" passes · compute+VRAM estável");
  })) << "no load progress";
  run.stop->set();
  ASSERT_TRUE(w->wait(120s));
  EXPECT_EQ(w->end()->code, 0);
  run.drain();

  Milestones at(run.got);
  const auto* remark = at.next("the barrier remark", [](const StatusMessage& m) {
    return m.kind == StatusKind::gpu_alert && json(m)["kind"] == "info";
  });
  if (remark) {
    EXPECT_NE(json(*remark)["message"].get<std::string>().find("grupos de 128 itens"),
              std::string::npos)
        << remark->message;
  }
  at.next("scan report", [](const StatusMessage& m) { return m.kind == StatusKind::mats_report; });
  at.next("hold result",
          [](const StatusMessage& m) { return m.kind == StatusKind::gpu_clear_hold; });
  at.next("load phase", [](const StatusMessage& m) { return is_phase(m, "Compute + hold VRAM"); });
  for (const auto& m : run.got) EXPECT_NE(m.kind, StatusKind::error) << m.message;
  ASSERT_FALSE(run.got.empty());
  EXPECT_EQ(run.got.back().kind, StatusKind::stopped);
  EXPECT_EQ(run.got.back().message, "finalizado");
}

TEST(GpuWorkerProcess, WithoutAnOpenClDeviceTheWorkerSaysSoAndEnds) {
  orvo::testing::TempDir none;
  orvo::testing::write_text(none / "lib" / "libOpenCL.so.1", "not a library");
  struct Case {
    const char* env;
    std::string value;
    std::vector<std::string> want;
  };
  for (const Case& c : std::vector<Case>{
           {"OCL_ICD_VENDORS",
            (none / "vendors").string(),
            {R"(gpu_phase|{"phase": "init", "label": "Inicializando OpenCL", )"
             R"("detail": "enumerando dispositivos"})",
             "error|nenhuma GPU OpenCL encontrada"}},
           {"LD_LIBRARY_PATH", (none / "lib").string(), {"error|OpenCL indisponível: "}},
       }) {
    std::filesystem::create_directories(none / "vendors");
    orvo::testing::ScopedEnv cpu(std::string(platform::kOpenClCpuEnv), "1");
    orvo::testing::ScopedEnv env(c.env, c.value);
    LiveGpuRun run;
    auto w = run.start({});
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->wait(60s));
    EXPECT_EQ(w->end()->code, 0);
    run.drain();
    ASSERT_EQ(run.got.size(), c.want.size()) << c.env;
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      const std::string line =
          std::string(status_kind_name(run.got[i].kind)) + "|" + run.got[i].message;
      EXPECT_EQ(line.rfind(c.want[i], 0), 0u) << line;
    }
  }
}

}  // namespace
}  // namespace orvo::engines
