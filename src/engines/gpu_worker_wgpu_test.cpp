// The GPU worker's entry with its WebGPU run and pre-flight, on a stand-in device whose VRAM is
// host memory (the scan, hold and load run the program's arithmetic on it) and whose 3D runs give
// fixed records. The OpenCL run that follows a fallback or a pre-flight runs on the CPU runtime
// (ORVOVANTREX_OPENCL_CPU=1), stopped as soon as it starts its tests.
#include "engines/gpu_worker_wgpu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engines/gpu_worker.h"
#include "engines/testing/wgpu_host_model.h"

namespace orvo::engines {
namespace {

using common::Json;

// What the stand-in engine was asked and how it answers.
struct FakeWgpu {
  std::string open_error;                  // non-empty: no adapter can be opened
  std::string pool_error;                  // non-empty: the pool cannot be had
  std::vector<std::uint32_t> stuck_words;  // words of buffer 0 that read 0xFFFFFFFF
  std::string library;                     // the library the device names
  int verifies_before_loss = -1;           // >= 0: the device is lost after these
  // Counts verify calls only when verifies_before_loss is 0 or more; with the default of -1 it
  // stays 0.
  int verifies = 0;
  std::vector<std::string> every_list, vulkan_list;  // the adapter lists
  // These lists record the options of each request in order of arrival, failed opens and failed
  // allocations included, so a test can check what the worker asked for as well as what it
  // reported.
  std::vector<WgpuContextOptions> opened;
  std::vector<PresentOptions> presents;
  std::vector<HardStressOptions> hard_stress;
  std::vector<PoolOptions> pools;
  std::function<void()> on_hard_stress;

  WgpuEngine engine();
};

// One opened adapter. The settings and request records are shared through fake_, but the memory
// model belongs to the device, so opening a second device starts with its own memory. Scan, hold
// and load hand that model to the program's own wgpu routines, which means the error counts in the
// tests are computed and not scripted.
class FakeDevice final : public WgpuRunDevice {
 public:
  FakeDevice(FakeWgpu& fake, std::string backend) : fake_(fake), backend_(std::move(backend)) {}
  std::string gpu_name() const override { return "Placa Teste"; }
  std::string backend() const override { return backend_; }
  std::string library() const override { return fake_.library; }
  VramPool allocate_pool(const PoolOptions& options) override {
    // Recorded before the throw below, so a refused allocation still shows up in pools.
    fake_.pools.push_back(options);
    if (!fake_.pool_error.empty()) throw VramOutOfMemory(fake_.pool_error);
    // One buffer of 1 MiB, whatever the options ask for; this is why the expected messages speak
    // of a 1 MB pool in 1 buf.
    VramPool pool = model_.make_pool({kMiB});
    // The words are stuck once the buffers exist, and again at each allocation, so a reallocated
    // pool or a second device has the same bad words.
    for (const auto w : fake_.stuck_words) model_.stick(0, w, 0xFFFFFFFFu);
    return pool;
  }
  void release_pool(VramPool* pool) override { pool->buffers.clear(); }
  void compute_load(const VramPool& pool, const StopTest& stop) override {
    run_compute_suite_wgpu(model_, pool, stop);
  }
  void restore_hold(const VramPool& pool) override { restore_hold_wgpu_pool(model_, pool); }
  std::int64_t verify_hold(const VramPool& pool) override {
    // The post-increment lets exactly verifies_before_loss calls through. With 2, the calls that
    // see 0 and 1 succeed and the one that sees 2 throws, leaving the count at 3. Later calls
    // throw too and go on counting, which shows how many passes were tried after the loss.
    if (fake_.verifies_before_loss >= 0 && fake_.verifies++ >= fake_.verifies_before_loss) {
      throw WgpuError("o dispositivo WebGPU não respondeu");
    }
    return verify_hold_wgpu_pool(model_, pool);
  }
  MatsReport scan(const VramPool& pool, const std::vector<VramRegion>& regions,
                  const std::vector<std::string>& keys, const MatsScanOptions& options) override {
    return run_mats_on_wgpu_pool(model_, pool, regions, keys, options);
  }
  GraphicsResult render_check(const OffscreenOptions& options) override {
    // Echoes the frame count it was given, so the records tell which length of check the worker
    // chose: 30 for the quick profile, 90 in the hunt pre-flight.
    return {{"mode", "offscreen"}, {"frames", options.frames}, {"passed", true}};
  }

 private:
  FakeWgpu& fake_;
  std::string backend_;
  testing::WgpuHostModel model_;
};

WgpuEngine FakeWgpu::engine() {
  return {
      [this](std::string_view backend) { return backend.empty() ? every_list : vulkan_list; },
      [this](const WgpuContextOptions& o) -> std::unique_ptr<WgpuRunDevice> {
        // Stored ahead of the possible throw, so the fallback tests can count an attempt that
        // failed.
        opened.push_back(o);
        if (!open_error.empty()) throw WgpuError(open_error);
        // The device reports D3D12 where the worker asks for dx12. Messages and reports can then
        // be checked for whether they carry the name asked for or the name the device gives.
        return std::make_unique<FakeDevice>(*this, o.backend == "dx12" ? "D3D12" : "Vulkan");
      },
      [this](const PresentOptions& o) -> GraphicsResult {
        presents.push_back(o);
        return {{"mode", "present"}, {"passed", true}};
      },
      [this](const HardStressOptions& o) -> HardStressResult {
        hard_stress.push_back(o);
        // Runs after the options are stored, so the callback can decide by the size of hard_stress
        // which run it is in.
        if (on_hard_stress) on_hard_stress();
        return {{"mode", "hard_stress"}, {"message", "Hard Stress GPU OK"}};
      },
  };
}

// Keeps the messages as "kind|label|detail" for phases, "kind|message" for alerts and text, and
// "kind" for other records; the test stops the run on a message of its choice.
struct RunLog final : StatusSink {
  std::vector<StatusMessage> got;
  std::function<bool(const std::string&)> stop_at;
  bool stop = false;
  // The message is stored before stop_at is asked, so the message that stops the run is itself in
  // the log. Once set, stop stays set. What follows the matching message in the expected lists is
  // therefore the worker's own closing sequence.
  void put(const StatusMessage& m) noexcept override {
    got.push_back(m);
    if (stop_at && stop_at(shape_of(m))) stop = true;
  }
  // Flattens a message into one line that can be compared. Only phases and alerts have their JSON
  // opened; other JSON payloads shrink to the kind, because telemetry and reports carry figures
  // that the tests read through json_of instead.
  static std::string shape_of(const StatusMessage& m) {
    std::string line(status_kind_name(m.kind));
    if (m.kind == StatusKind::gpu_phase) {
      const auto j = *common::parse_json(m.message);
      line += "|" + j["label"].get<std::string>() + "|" + j["detail"].get<std::string>();
    } else if (m.kind == StatusKind::gpu_alert) {
      // An object or array is recognised by its first character. Plain text is kept, and an empty
      // message still gets the bar, as in "stopped|".
      line += "|" + common::parse_json(m.message)->at("message").get<std::string>();
    } else if (m.message.empty() || (m.message[0] != '{' && m.message[0] != '[')) {
      line += "|" + m.message;
    }
    return line;
  }
  std::vector<std::string> shape() const {
    std::vector<std::string> out;
    for (const auto& m : got) out.push_back(shape_of(m));
    return out;
  }
  // Parses the payloads of one kind in order of arrival, so index 0 is the first such record of
  // the run. It is meant for kinds whose messages are JSON.
  std::vector<Json> json_of(StatusKind kind) const {
    std::vector<Json> out;
    for (const auto& m : got) {
      if (m.kind == kind) out.push_back(*common::parse_json(m.message));
    }
    return out;
  }
};

// Every reading of the clock moves it on by a tenth of a second; a sleep by its length.
struct TickingClock {
  // The start value is the base for tests that stop at a given time: 115.0 means fifteen simulated
  // seconds into the run.
  double t = 100.0;
  WorkerClock fn() {
    // The first callable reads the time and the second sleeps. As reading also advances t, a loop
    // that waits for a deadline ends even if it does not sleep, and no real time passes.
    return {[this] { return t += 0.1; }, [this](double s) { t += s; }};
  }
};

struct WorkerRun {
  FakeWgpu fake;
  RunLog log;
  TickingClock clock;
  void start(Json options, bool scan = true) {
    // A fixed seed makes the run repeatable. It is set last, so it replaces a seed given in the
    // options.
    options["seed"] = 7;
    const WgpuEngine engine = fake.engine();
    // The worker runs in the calling thread and polls log.stop, so put can end the run from inside
    // a message and no locking is needed. The device index is always 0 here.
    gpu_worker([this] { return log.stop; }, GpuChannel{log, {}}, {0, 70.0, scan, options}, engine,
               clock.fn());
  }
};

// The first message of the OpenCL run. Tests use it both as proof that the worker moved on to
// OpenCL and as the point at which to stop.
const std::string kOpenClInit = "gpu_phase|Inicializando OpenCL|enumerando dispositivos";
const std::string kNoAdapter = "nenhum adaptador wgpu encontrado";

// The same open failure is tried with three back-end keys. Under auto it becomes a metric line
// followed by the OpenCL run; when the user named a back-end it is an error and the worker ends
// there.
TEST(GpuWorkerWgpu, WithoutAnAdapterAutoFallsBackToOpenClAndTheOtherKeysFail) {
  struct Case {
    const char* backend;
    std::vector<std::string> want_head;
    bool opencl_follows;
  };
  for (const Case& c : std::vector<Case>{
           {"auto",
            {"gpu_phase|Inicializando Vulkan|wgpu compute + graphics",
             "metric|wgpu indisponível (" + kNoAdapter + ") — usando OpenCL", kOpenClInit},
            true},
           {"vulkan",
            {"gpu_phase|Inicializando Vulkan|wgpu compute + graphics",
             "error|falha VULKAN: " + kNoAdapter},
            false},
           {"dx12",
            {"gpu_phase|Inicializando DX12|wgpu compute + graphics",
             "error|falha DX12: " + kNoAdapter},
            false},
       }) {
    WorkerRun run;
    run.fake.open_error = kNoAdapter;
    // With vulkan and dx12 this line does not come, so those runs must end by themselves.
    run.log.stop_at = [](const std::string& line) { return line == kOpenClInit; };
    run.start({{"gpu_backend", c.backend}, {"mats_coverage_percent", 1}});
    const auto shape = run.log.shape();
    // The size is asserted first because the range built next would otherwise reach past the end
    // of the log.
    ASSERT_GE(shape.size(), c.want_head.size()) << c.backend;
    EXPECT_EQ(std::vector<std::string>(shape.begin(), shape.begin() + c.want_head.size()),
              c.want_head)
        << c.backend;
    if (c.opencl_follows) {
      EXPECT_EQ(shape.back(), "stopped|finalizado");
    } else {
      // The error is the last message: no closing "stopped" follows when the device could not be
      // opened.
      EXPECT_EQ(shape.size(), c.want_head.size()) << c.backend;
    }
    // A single attempt in each case, so auto does not try DX12 before falling back to OpenCL.
    ASSERT_EQ(run.fake.opened.size(), 1u);
    const bool dx12 = std::string(c.backend) == "dx12";
    EXPECT_EQ(run.fake.opened[0].backend, dx12 ? "dx12" : "vulkan");
    EXPECT_EQ(run.fake.opened[0].prefer_vulkan, !dx12);
    EXPECT_TRUE(run.fake.pools.empty());
  }
}

// The user picks from a list that mixes back-ends, while auto opens a Vulkan adapter, whose list
// is shorter. The index must be translated by adapter name or the run would land on another card.
TEST(GpuWorkerWgpu, AutoOpensTheVulkanAdapterOfTheGpuPickedInTheListOfEveryBackend) {
  const std::vector<std::string> every = {"GeForce RTX 3060 [DX12]", "GeForce RTX 3060 [Vulkan]",
                                          "Intel UHD 770 [DX12]", "Intel UHD 770 [Vulkan]",
                                          "Radeon [X] 6600 [DX12]"};
  const std::vector<std::string> vulkan = {"GeForce RTX 3060 [Vulkan]", "Intel UHD 770 [Vulkan]"};
  struct Case {
    int index;
    int want;
  };
  // Index 2 is the Intel DX12 entry, whose Vulkan twin stands at 1. Index 4 has no Vulkan entry
  // and 9 is past the end, so both come back unchanged, while -1 becomes 0.
  for (const Case& c : std::vector<Case>{{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 4}, {9, 9}, {-1, 0}}) {
    EXPECT_EQ(detail::auto_device_index(every, vulkan, c.index), c.want) << c.index;
  }
  // With either list empty there is nothing to match against and the index is kept.
  EXPECT_EQ(detail::auto_device_index({}, vulkan, 2), 2);
  EXPECT_EQ(detail::auto_device_index(every, {}, 2), 2);

  WorkerRun run;
  run.fake.every_list = every;
  run.fake.vulkan_list = vulkan;
  run.fake.open_error = kNoAdapter;
  run.log.stop_at = [](const std::string& line) { return line == kOpenClInit; };
  // The arguments are built by hand because WorkerRun::start fixes the device index at 0. The same
  // index 2 must reach the open call as 1.
  GpuWorkerArgs args{2, 70.0, true, {{"gpu_backend", "auto"}}};
  const WgpuEngine engine = run.fake.engine();
  gpu_worker([&] { return run.log.stop; }, GpuChannel{run.log, {}}, args, engine, run.clock.fn());
  ASSERT_EQ(run.fake.opened.size(), 1u);
  EXPECT_EQ(run.fake.opened[0].device_index, 1);
}

// No stop is ever requested here: the run has to end by itself after the alert of cycle 1, without
// entering the hold.
TEST(GpuWorkerWgpu, AFirstCycleWithErrorsEndsTheRunWhenNotToGoOn) {
  WorkerRun run;
  run.fake.stuck_words = {5, 77};
  run.start({{"gpu_backend", "vulkan"},
             {"profile", "complete"},
             {"continue_on_error", false},
             {"mats_patterns", {"solid"}}});
  const auto shape = run.log.shape();
  const auto alloc = run.log.json_of(StatusKind::gpu_allocation);
  ASSERT_EQ(alloc.size(), 1u);
  EXPECT_EQ(alloc[0]["gpu_backend"], "vulkan/Vulkan");
  EXPECT_EQ(alloc[0]["allocated_mb"], 1);
  const auto reports = run.log.json_of(StatusKind::mats_report);
  ASSERT_EQ(reports.size(), 1u);
  const auto total = reports[0].value("total_errors", std::int64_t{0});
  // Two bad words give at least two errors, but the exact number depends on how the scan counts
  // them. The alert expected below is therefore built from the reported total.
  EXPECT_GE(total, 2);
  EXPECT_EQ(shape,
            (std::vector<std::string>{
                "gpu_phase|Inicializando Vulkan|wgpu compute + graphics",
                "gpu_telemetry",
                "gpu_phase|Alocando recursos VRAM|Vulkan · Vulkan",
                "gpu_allocation",
                "ready|Placa Teste · Vulkan/Vulkan · pool 1 MB / meta 1 MB · 1 buf · 12 faixas",
                "gpu_phase|Suite compute Vulkan|Vulkan",
                "gpu_phase|Stress 3D Vulkan|vertex + fragment + texturas + depth + render "
                "target",
                "gpu_graphics",
                "gpu_phase|MATS Vulkan ciclo 1|1 padrões · Vulkan",
                "mats_report",
                "gpu_alert|MATS Vulkan detectou " + std::to_string(total) + " erros",
                "stopped|finalizado",
            }));
  const auto alert = run.log.json_of(StatusKind::gpu_alert)[0];
  EXPECT_EQ(alert["kind"], "mats_errors");
  EXPECT_EQ(alert["cycle"], 1);
  // The alert carries the count and the cycle only; details of the faults belong in the scan
  // report.
  EXPECT_FALSE(alert.contains("faults"));
  // The pool asked for: adaptive, with the run's compute overhead.
  ASSERT_EQ(run.fake.pools.size(), 1u);
  EXPECT_TRUE(run.fake.pools[0].adaptive);
  // The normal run reserves 64 MiB here, against 128 MiB in a pre-flight.
  EXPECT_EQ(run.fake.pools[0].compute_overhead_bytes, 64 * kMiB);
}

// The options ask for compute, present and Hard Stress, yet the vram profile must leave all three
// out and go from the scan straight to the hold.
TEST(GpuWorkerWgpu, TheVramProfileScansAndHoldsWithoutComputeOr3d) {
  WorkerRun run;
  // Matched by its ending so that the stop does not depend on the pass count; the full list below
  // then pins it at 2 passes.
  run.log.stop_at = [](const std::string& line) {
    return line.ends_with(" passes · compute+hold");
  };
  run.start({{"gpu_backend", "auto"},
             {"profile", "vram"},
             {"skip_compute", false},
             {"hard_stress_gpu", true},
             {"graphics_present", true},
             {"adaptive_vram", false},
             {"manual_vram_percent", 40},
             {"mats_patterns", {"solid", "checker"}}});
  const auto shape = run.log.shape();
  // The three messages after the metric line show that a stopped run still sends its last
  // telemetry, its pool record and the closing message, in that order.
  EXPECT_EQ(shape,
            (std::vector<std::string>{
                "gpu_phase|Inicializando Vulkan|wgpu compute + graphics",
                "gpu_telemetry",
                "gpu_phase|Alocando recursos VRAM|Vulkan · Vulkan",
                "gpu_allocation",
                "ready|Placa Teste · Vulkan/Vulkan · pool 1 MB / meta 1 MB · 1 buf · 12 faixas",
                "gpu_phase|MATS Vulkan ciclo 1|2 padrões · Vulkan",
                "mats_report",
                "gpu_phase|Compute + hold VRAM|Vulkan · Vulkan",
                "gpu_telemetry",
                "metric|Vulkan 1 MB · 2 passes · compute+hold",
                "gpu_telemetry",
                "gpu_allocation",
                "stopped|finalizado",
            }));
  EXPECT_TRUE(run.fake.hard_stress.empty());
  EXPECT_TRUE(run.fake.presents.empty());
  ASSERT_EQ(run.fake.pools.size(), 1u);
  // Turning adaptive off must pass the manual percentage through as given.
  EXPECT_FALSE(run.fake.pools[0].adaptive);
  EXPECT_EQ(run.fake.pools[0].manual_percent, 40);
  const auto alloc = run.log.json_of(StatusKind::gpu_allocation);
  EXPECT_EQ(alloc[1]["gpu_backend"], "vulkan/Vulkan");
  EXPECT_FALSE(alloc[1].contains("mats_cycles"));
  const auto telemetry = run.log.json_of(StatusKind::gpu_telemetry);
  // Entry 0 is the reading taken at the start; the next ones are marked as taken during the hold
  // and after it.
  EXPECT_EQ(telemetry[1]["when"], "during");
  EXPECT_EQ(telemetry[2]["when"], "after");
}

TEST(GpuWorkerWgpu, PeriodicCyclesReallocateAndGiveWayToTheSoak) {
  WorkerRun run;
  int cycles = 0;
  run.log.stop_at = [&](const std::string& line) {
    // The kind is tested first, so cycles grows only on scan reports. The run stops on the third
    // one: the first scan and two periodic ones.
    return line.rfind("mats_report", 0) == 0 && ++cycles == 3;
  };
  run.start({{"gpu_backend", "vulkan"},
             {"profile", "quick"},
             {"hard_stress_gpu", true},
             {"hard_stress_present", false},
             {"hard_stress_seconds", 120},
             {"gpu_temp_limit_c", 0},
             {"graphics_present", true},
             {"mats_patterns", {"solid"}},
             {"mats_interval_s", 3},
             {"realloc_each_cycle", true},
             {"soak_enabled", true},
             {"soak_rewrite_s", 2},
             {"thermal_target_c", 70}});
  const auto shape = run.log.shape();
  // The 3D checks of the quick profile, then Hard Stress on the run's back-end.
  ASSERT_EQ(run.fake.presents.size(), 1u);
  // The quick profile presents for 5 seconds, which the phase text below repeats as ~5s.
  EXPECT_EQ(run.fake.presents[0].seconds, 5.0);
  EXPECT_EQ(run.fake.presents[0].backend, "vulkan");
  ASSERT_EQ(run.fake.hard_stress.size(), 1u);
  EXPECT_EQ(run.fake.hard_stress[0].seconds, 120.0);
  // The burn depends on the run: 96 loops here, 128 in the hunt pre-flight test.
  EXPECT_EQ(run.fake.hard_stress[0].burn_loops, 96.0);
  EXPECT_EQ(run.fake.hard_stress[0].backend, "vulkan");
  EXPECT_FALSE(run.fake.hard_stress[0].present);
  // A limit of 0 in the options means no limit, so it must arrive as an absent value and not as
  // zero degrees. The soak phase shows the same thing as a dash.
  EXPECT_FALSE(run.fake.hard_stress[0].temp_limit_c.has_value());
  const auto graphics = run.log.json_of(StatusKind::gpu_graphics);
  ASSERT_EQ(graphics.size(), 1u);
  // One record covers all 3D work: the offscreen check is its base, and the present and Hard
  // Stress results are nested in it under their own keys.
  EXPECT_EQ(graphics[0]["frames"], 30);
  EXPECT_EQ(graphics[0]["present_suite"]["mode"], "present");
  EXPECT_EQ(graphics[0]["hard_stress_suite"]["mode"], "hard_stress");
  const auto at =
      std::find(shape.begin(), shape.end(), "gpu_phase|Stress 3D na tela (Vulkan)|present · ~5s");
  // Asserted because the next check reads the three entries that follow this one.
  ASSERT_NE(at, shape.end());
  EXPECT_EQ(
      std::vector<std::string>(at + 1, at + 4),
      (std::vector<std::string>{"gpu_phase|Hard Stress GPU [FECHADO]|offscreen + VRAM · ~2 min",
                                "metric|Hard Stress GPU OK", "gpu_graphics"}));
  EXPECT_NE(std::find(shape.begin(), shape.end(),
                      "gpu_phase|Soak VRAM quente|Vulkan · meta 70°C · limite —°C"),
            shape.end());
  EXPECT_NE(std::find(shape.begin(), shape.end(), "gpu_phase|Soak rewrite OK|Vulkan · 1 MB"),
            shape.end());
  // Each periodic cycle: a new pool, its record without the back-end, the scan, then the soak.
  for (const int n : {2, 3}) {
    const std::string mats =
        "gpu_phase|MATS Vulkan ciclo " + std::to_string(n) + "|1 padrões · Vulkan";
    const auto c = std::find(shape.begin(), shape.end(), mats);
    ASSERT_NE(c, shape.end()) << n;
    EXPECT_EQ(*(c - 1), "gpu_allocation");
    EXPECT_EQ(*(c + 1), "mats_report");
    // Only cycle 2 is followed back into the soak; the stop falls on the report of cycle 3.
    if (n == 2) {
      EXPECT_EQ(*(c + 2), "gpu_phase|Soak VRAM quente|após ciclo 2");
    }
  }
  // The first pool plus a new one for each of cycles 2 and 3.
  EXPECT_EQ(run.fake.pools.size(), 3u);
  const auto alloc = run.log.json_of(StatusKind::gpu_allocation);
  // One record per pool makes three, and the fourth is the closing record of the run.
  ASSERT_EQ(alloc.size(), 4u);
  EXPECT_FALSE(alloc[1].contains("gpu_backend"));
  EXPECT_EQ(shape.back(), "stopped|finalizado");
}

// Unlike a failed open, a failed allocation happens after the adapter is open, so the error is
// followed by the usual closing message. No stop is requested.
TEST(GpuWorkerWgpu, AMemoryErrorIsToldAndTheRunStillEnds) {
  WorkerRun run;
  run.fake.pool_error = "sem memória de vídeo";
  run.start({{"gpu_backend", "vulkan"}});
  const auto shape = run.log.shape();
  ASSERT_GE(shape.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(shape.end() - 2, shape.end()),
            (std::vector<std::string>{"error|falha de alocação VRAM wgpu: sem memória de vídeo",
                                      "stopped|finalizado"}));
}

// A device that stops answering during the hold is reported as an alert, with either setting of
// continue_on_error. The setting decides whether the run ends at once or goes on trying until it
// is stopped.
TEST(GpuWorkerWgpu, ADeviceLostUnderTheLoadIsAnAlertAndTheRunClosesAsUsual) {
  const std::string lost =
      "gpu_alert|compute sob soak (Vulkan): o dispositivo WebGPU não respondeu";
  struct Case {
    bool go_on;
    std::vector<std::string> ending;  // the run's last messages
  };
  const std::vector<Case> cases = {
      {false, {lost, "stopped|finalizado"}},
      // Going on, the lost device is told once however many passes fail, and the run still
      // closes with its telemetry and pool record.
      {true, {"gpu_telemetry", "gpu_allocation", "stopped|finalizado"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.go_on);
    WorkerRun run;
    // The first two verifies pass and the third throws, as does each one after it.
    run.fake.verifies_before_loss = 2;
    run.fake.library = "/usr/lib/x86_64-linux-gnu/libwebgpu_dawn.so";
    bool told = false;
    // Several failed passes (each waits its rest) go by before the stop.
    run.log.stop_at = [&](const std::string& line) {
      // Latched, because the alert comes only once while the clock passes 115 on some later
      // message.
      told = told || line == lost;
      return told && run.clock.t > 115.0;
    };
    // Called with scan off, so no cycle comes before the load and the first failure is met under
    // the hold.
    run.start({{"gpu_backend", "vulkan"},
               {"profile", "vram"},
               {"continue_on_error", c.go_on},
               {"mats_patterns", {"solid"}}},
              false);
    const auto shape = run.log.shape();
    // The log names the library and the adapter the run is on.
    EXPECT_EQ(shape.at(1),
              "metric|WebGPU: /usr/lib/x86_64-linux-gnu/libwebgpu_dawn.so · adaptador Placa Teste "
              "(Vulkan)");
    EXPECT_EQ(std::count(shape.begin(), shape.end(), lost), 1) << ::testing::PrintToString(shape);
    ASSERT_GE(shape.size(), c.ending.size());
    EXPECT_EQ(std::vector<std::string>(shape.end() - static_cast<std::ptrdiff_t>(c.ending.size()),
                                       shape.end()),
              c.ending)
        << ::testing::PrintToString(shape);
    // When the run goes on, more than ten verifies prove that passes kept being tried after the
    // loss. Otherwise the count only has to show that the third call, the failing one, was
    // reached.
    EXPECT_GT(run.fake.verifies, c.go_on ? 10 : 2);
    // The loss must not also surface as the error used for a back-end that fails to start.
    EXPECT_EQ(std::count(shape.begin(), shape.end(),
                         "error|falha VULKAN: o dispositivo WebGPU não respondeu"),
              0);
  }
}

// The pre-flight visits DX12 and then Vulkan. Window and Hard Stress run on the first only, and
// the OpenCL run follows with a Hard Stress of its own.
TEST(GpuWorkerWgpu, PreflightRunsThe3dExtrasOnDx12OnlyThenTheOpenClRun) {
  WorkerRun run;
  // The OpenCL run's own Hard Stress ends the test.
  run.fake.on_hard_stress = [&] {
    // The first Hard Stress is the DX12 pre-flight's and the second the OpenCL run's, so the stop
    // comes once both have been recorded.
    if (run.fake.hard_stress.size() == 2) run.log.stop = true;
  };
  run.start({{"gpu_backend", "multiapi"},
             {"profile", "hunt"},
             {"graphics_present", true},
             {"hard_stress_gpu", true},
             {"hard_stress_present", true},
             {"hard_stress_seconds", 300},
             {"gpu_temp_limit_c", 83},
             {"hard_stress_scene", "pixel"}});
  const auto shape = run.log.shape();
  const std::vector<std::string> preflight = {
      "gpu_phase|Validação DX12|recursos VRAM + compute + pipeline 3D",
      "gpu_phase|Stress 3D na tela (DX12)|present · ~25s · observe artefatos",
      "gpu_phase|Hard Stress GPU [ABERTO]|janela com gráfico · ~5 min",
      "metric|Hard Stress GPU OK",
      "gpu_engine_report",
      "gpu_graphics",
      "gpu_phase|Validação Vulkan|recursos VRAM + compute + pipeline 3D",
      "gpu_engine_report",
      "gpu_graphics",
      kOpenClInit,
  };
  ASSERT_GE(shape.size(), preflight.size());
  EXPECT_EQ(std::vector<std::string>(shape.begin(), shape.begin() + preflight.size()), preflight);
  EXPECT_EQ(shape.back(), "stopped|finalizado");

  const auto reports = run.log.json_of(StatusKind::gpu_engine_report);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0]["engine"], "DX12");
  EXPECT_EQ(reports[0]["backend"], "D3D12");
  // The DX12 report nests the extra suites, while the gpu_graphics message of the same pre-flight,
  // checked below, is the bare present record.
  EXPECT_EQ(reports[0]["graphics"]["present_suite"]["mode"], "present");
  EXPECT_EQ(reports[0]["graphics"]["hard_stress_suite"]["mode"], "hard_stress");
  EXPECT_EQ(reports[1]["engine"], "Vulkan");
  EXPECT_EQ(reports[1]["graphics"],
            (Json{{"mode", "offscreen"}, {"frames", 90}, {"passed", true}}));
  for (const auto& r : reports) {
    // Read back through the program's own parser, so the test also covers the record's round trip.
    EXPECT_EQ(gpu_engine_report_from_json(r).allocated_mb, 1);
    EXPECT_EQ(r["passed"], true);
  }
  const auto graphics = run.log.json_of(StatusKind::gpu_graphics);
  ASSERT_GE(graphics.size(), 3u);
  EXPECT_EQ(graphics[0], (Json{{"mode", "present"}, {"passed", true}}));
  EXPECT_EQ(graphics[1], reports[1]["graphics"]);
  // The OpenCL run's Hard Stress record.
  EXPECT_EQ(graphics[2]["hard_stress"], true);

  // Two devices for two pre-flights; the OpenCL run opens none through this engine.
  ASSERT_EQ(run.fake.opened.size(), 2u);
  EXPECT_EQ(run.fake.opened[0].backend, "dx12");
  EXPECT_EQ(run.fake.opened[1].backend, "vulkan");
  ASSERT_EQ(run.fake.pools.size(), 2u);
  // A pre-flight asks for a fixed 20 percent of the memory, not an adaptive pool.
  for (const auto& p : run.fake.pools) {
    EXPECT_FALSE(p.adaptive);
    EXPECT_EQ(p.manual_percent, 20);
    EXPECT_EQ(p.compute_overhead_bytes, 128 * kMiB);
  }
  ASSERT_EQ(run.fake.hard_stress.size(), 2u);
  EXPECT_EQ(run.fake.hard_stress[0].backend, "dx12");
  // The OpenCL run has no wgpu back-end of its own, so it leaves the choice open with auto.
  EXPECT_EQ(run.fake.hard_stress[1].backend, "auto");
  for (const auto& h : run.fake.hard_stress) {
    EXPECT_EQ(h.seconds, 300.0);
    EXPECT_EQ(h.burn_loops, 128.0);
    EXPECT_EQ(h.temp_limit_c, 83.0);
    EXPECT_EQ(h.scene, "pixel");
    EXPECT_TRUE(h.present);
  }
  ASSERT_EQ(run.fake.presents.size(), 1u);
  EXPECT_EQ(run.fake.presents[0].backend, "dx12");
}

// A bad word makes both pre-flights fail their hold check. Each failure has to stay a warning, so
// that Vulkan is still tried after DX12 and OpenCL after both.
TEST(GpuWorkerWgpu, AFailedPreflightIsASoftWarningAndTheNextOneGoesOn) {
  WorkerRun run;
  // Each pre-flight opens its own device, and the word is stuck again in each pool, hence exactly
  // one error in both alerts.
  run.fake.stuck_words = {3};
  run.log.stop_at = [](const std::string& line) { return line == kOpenClInit; };
  run.start({{"gpu_backend", "multiapi"}});
  const auto shape = run.log.shape();
  ASSERT_GE(shape.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(shape.begin(), shape.begin() + 5),
            (std::vector<std::string>{
                "gpu_phase|Validação DX12|recursos VRAM + compute + pipeline 3D",
                "gpu_alert|Pré-voo DX12 avisou (seguindo OpenCL/MATS): 1 erro(s) no hold de "
                "recursos DX12",
                "gpu_phase|Validação Vulkan|recursos VRAM + compute + pipeline 3D",
                "gpu_alert|Pré-voo VULKAN avisou (seguindo OpenCL/MATS): 1 erro(s) no hold de "
                "recursos Vulkan",
                kOpenClInit}));
  const auto alerts = run.log.json_of(StatusKind::gpu_alert);
  EXPECT_EQ(alerts[0]["kind"], "graphics_warn");
  EXPECT_EQ(alerts[0]["engine"], "dx12");
  EXPECT_EQ(alerts[1]["engine"], "vulkan");
  // A failed pre-flight sends its alert in place of an engine report.
  EXPECT_TRUE(run.log.json_of(StatusKind::gpu_engine_report).empty());

  // A stop before a pre-flight ends the worker at once, without a word.
  WorkerRun stopped;
  // Set before the start, so the first poll already sees it; nothing is logged, not even the
  // closing message, and no adapter is opened.
  stopped.log.stop = true;
  stopped.start({{"gpu_backend", "multiapi"}});
  EXPECT_TRUE(stopped.log.got.empty());
  EXPECT_TRUE(stopped.fake.opened.empty());
}

}  // namespace
}  // namespace orvo::engines
