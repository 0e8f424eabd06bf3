#include "inventory/nvidia_metrics.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "inventory/nvidia_smi.h"
#include "testing/fake_nvidia_smi_tables.h"
#include "testing/test_util.h"

namespace orvo::inventory {
namespace {

namespace fs = std::filesystem;
using orvo::testing::FakeSmi;
using orvo::testing::slurp;
using testing::TempDir;

constexpr const char* kCombined =
    "name,utilization.gpu,temperature.gpu,memory.used,memory.total,power.draw,"
    "clocks.current.graphics,clocks.current.memory,pstate,clocks_throttle_reasons.active";
constexpr const char* kBasic6 =
    "name,utilization.gpu,temperature.gpu,memory.used,memory.total,power.draw";
constexpr const char* kBasic5 = "name,utilization.gpu,temperature.gpu,memory.used,memory.total";
constexpr const char* kBasic3 = "name,utilization.gpu,temperature.gpu";

TEST(NvidiaMetrics, CombinedRowGivesEveryValueAndAbsentCellsStayAbsent) {
  FakeSmi smi("example_gtx1650_p8.csv");
  const auto m = detail::nvidia_metrics_uncached();
  EXPECT_EQ(common::dump(to_json(m)),
            R"({"telemetry_source": "nvidia-smi", "name": "NVIDIA GeForce GTX 1650", )"
            R"("load": 7.0, "temperature": 45.0, "memory": 7.6171875, )"
            R"("memory_used_gb": 0.3046875, "memory_total_gb": 4.0, "power": null, )"
            R"("clock_mhz": 300.0, "memory_clock_mhz": 405.0, "perf_state": "P8", )"
            R"("throttle_reasons": null})");
  EXPECT_EQ(smi.queries(), std::vector<std::string>{kCombined});
}

TEST(NvidiaMetrics, RecordedDriversAnswerTheCombinedQuery) {
  struct Case {
    const char* table;
    const char* name;
    double load, temperature, used_gb, total_gb;
    std::optional<double> power;
    double clock, mem_clock;
    const char* perf;
    std::optional<std::string> throttle;
  };
  const Case cases[] = {
      {"linux_rtx2080super_595.71.05_query-gpu_load.csv", "NVIDIA GeForce RTX 2080 SUPER", 8, 45,
       819 / 1024.0, 8.0, 111.5, 2055, 7500, "P2", std::nullopt},
      {"windows_rtx2080super_591.86_query-gpu_idle.csv", "NVIDIA GeForce RTX 2080 SUPER", 0, 40,
       702 / 1024.0, 8.0, 38.92, 300, 405, "P8", std::nullopt},
      {"linux_h100-80gb-hbm3_590.48.01_query-gpu_load.csv", "NVIDIA H100 80GB HBM3", 100, 59,
       19818 / 1024.0, 81559 / 1024.0, 631.95, 1980, 2619, "P0", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    FakeSmi smi(c.table);
    const auto m = detail::nvidia_metrics_uncached();
    EXPECT_EQ(m.telemetry_source, "nvidia-smi");
    EXPECT_EQ(m.name, c.name);
    EXPECT_EQ(m.load, c.load);
    EXPECT_EQ(m.temperature, c.temperature);
    EXPECT_DOUBLE_EQ(*m.memory_used_gb, c.used_gb);
    EXPECT_DOUBLE_EQ(*m.memory_total_gb, c.total_gb);
    EXPECT_DOUBLE_EQ(*m.memory, c.used_gb / c.total_gb * 100);
    EXPECT_EQ(m.power, c.power);
    EXPECT_EQ(m.clock_mhz, c.clock);
    EXPECT_EQ(m.memory_clock_mhz, c.mem_clock);
    EXPECT_EQ(m.perf_state, c.perf);
    EXPECT_EQ(m.throttle_reasons, c.throttle);
    // An all-zero or idle mask is read but normalised away: the key is there, its value absent.
    EXPECT_TRUE(m.has(kGpuThrottleReasons));
    EXPECT_EQ(smi.queries().size(), 1u);
  }
}

TEST(NvidiaMetrics, RefusedFieldsFallBackToTheFirstGroupThatAnswers) {
  struct Case {
    const char* what;
    std::vector<std::string> refused;
    std::vector<std::string> queries;
    std::vector<const char*> keys;  // the filled keys, in order
  };
  const std::vector<const char*> all = {"telemetry_source", "name",       "load",
                                        "temperature",      "memory",     "memory_used_gb",
                                        "memory_total_gb",  "power",      "clock_mhz",
                                        "memory_clock_mhz", "perf_state", "throttle_reasons"};
  const Case cases[] = {
      {"newer driver without the old throttle name",
       {"clocks_throttle_reasons.active"},
       {kCombined, kBasic6, "clocks.current.graphics,clocks.current.memory", "pstate",
        "clocks_throttle_reasons.active", "clocks_event_reasons.active"},
       all},
      {"no power reading",
       {"power.draw"},
       {kCombined, kBasic6, kBasic5, "clocks.current.graphics,clocks.current.memory", "pstate",
        "clocks_throttle_reasons.active"},
       {"telemetry_source", "name", "load", "temperature", "memory", "memory_used_gb",
        "memory_total_gb", "clock_mhz", "memory_clock_mhz", "perf_state", "throttle_reasons"}},
      {"old names only",
       {"clocks.current.graphics", "clocks.current.memory", "pstate",
        "clocks_throttle_reasons.active", "clocks_event_reasons.active"},
       {kCombined, kBasic6, "clocks.current.graphics,clocks.current.memory", "clocks.gr,clocks.mem",
        "pstate", "performance_state", "clocks_throttle_reasons.active",
        "clocks_event_reasons.active", "clocks.throttle_reasons.active"},
       {"telemetry_source", "name", "load", "temperature", "memory", "memory_used_gb",
        "memory_total_gb", "power", "clock_mhz", "memory_clock_mhz"}},
      {"graphics clock alone",
       {"clocks.current.memory", "clocks.mem"},
       {kCombined, kBasic6, "clocks.current.graphics,clocks.current.memory", "clocks.gr,clocks.mem",
        "clocks.current.graphics", "pstate", "clocks_throttle_reasons.active"},
       {"telemetry_source", "name", "load", "temperature", "memory", "memory_used_gb",
        "memory_total_gb", "power", "clock_mhz", "perf_state", "throttle_reasons"}},
      {"no memory figures",
       {"memory.used"},
       {kCombined, kBasic6, kBasic5, kBasic3, "clocks.current.graphics,clocks.current.memory",
        "pstate", "clocks_throttle_reasons.active"},
       {"telemetry_source", "name", "load", "temperature", "clock_mhz", "memory_clock_mhz",
        "perf_state", "throttle_reasons"}},
      {"no basic group at all", {"name"}, {kCombined, kBasic6, kBasic5, kBasic3}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSmi smi;
    smi.reject(c.refused);
    const auto j = to_json(detail::nvidia_metrics_uncached());
    std::vector<std::string> keys;
    for (const auto& item : j.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, std::vector<std::string>(c.keys.begin(), c.keys.end()));
    EXPECT_EQ(smi.queries(), c.queries);
    if (!keys.empty()) {
      EXPECT_EQ(j["name"], "NVIDIA GeForce RTX 2080 SUPER");
      EXPECT_EQ(j["temperature"], 45.0);
    }
    if (j.contains("clock_mhz")) {
      EXPECT_EQ(j["clock_mhz"], 2055.0);
    }
  }
}

TEST(NvidiaMetrics, CellsAndStatesThatAreNotValues) {
  struct Case {
    const char* row;  // cells for the combined field list
    const char* json;
  };
  const std::string header =
      "name, utilization.gpu [%], temperature.gpu, memory.used [MiB], memory.total [MiB], "
      "power.draw [W], clocks.current.graphics [MHz], clocks.current.memory [MHz], pstate, "
      "clocks_event_reasons.active\n";
  const Case cases[] = {
      {", [N/A], [N/A], [N/A], [N/A], [N/A], [N/A], [N/A], [N/A], [N/A]",
       R"({"telemetry_source": "nvidia-smi", "name": null, "load": null, "temperature": null, )"
       R"("memory": null, "memory_used_gb": null, "memory_total_gb": null, "power": null, )"
       R"("clock_mhz": null, "memory_clock_mhz": null})"},
      {"GPU, 3, 50, 100, 0, 12.5, 210, 405, Not Supported, Not Active",
       R"({"telemetry_source": "nvidia-smi", "name": "GPU", "load": 3.0, "temperature": 50.0, )"
       R"("memory": null, "memory_used_gb": 0.09765625, "memory_total_gb": 0.0, )"
       R"("power": 12.5, "clock_mhz": 210.0, "memory_clock_mhz": 405.0, )"
       R"("throttle_reasons": null})"},
      {"GPU, 3, 50, 100, 400, 12.5, 210, 405, [Not Supported], [Not Supported]",
       R"({"telemetry_source": "nvidia-smi", "name": "GPU", "load": 3.0, "temperature": 50.0, )"
       R"("memory": 25.0, "memory_used_gb": 0.09765625, "memory_total_gb": 0.390625, )"
       R"("power": 12.5, "clock_mhz": 210.0, "memory_clock_mhz": 405.0})"},
      {"GPU, 3, 50, 100, 400, 12.5, 210, 405, , SW Power Cap",
       R"({"telemetry_source": "nvidia-smi", "name": "GPU", "load": 3.0, "temperature": 50.0, )"
       R"("memory": 25.0, "memory_used_gb": 0.09765625, "memory_total_gb": 0.390625, )"
       R"("power": 12.5, "clock_mhz": 210.0, "memory_clock_mhz": 405.0, )"
       R"("throttle_reasons": "potência"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    FakeSmi smi;
    smi.table_text(header + c.row + "\n");
    EXPECT_EQ(common::dump(to_json(detail::nvidia_metrics_uncached())), c.json);
  }
}

TEST(NvidiaMetrics, AHungQueryOnlyLosesItsOwnGroup) {
  FakeSmi smi;
  smi.hang(kCombined);
  const auto m = detail::nvidia_metrics_uncached();
  EXPECT_EQ(smi.queries(), (std::vector<std::string>{
                               kCombined, kBasic6, "clocks.current.graphics,clocks.current.memory",
                               "pstate", "clocks_throttle_reasons.active"}));
  EXPECT_EQ(m.name, "NVIDIA GeForce RTX 2080 SUPER");
  EXPECT_EQ(m.power, 111.5);
  EXPECT_EQ(m.clock_mhz, 2055);
  EXPECT_EQ(m.perf_state, "P2");
}

TEST(NvidiaMetrics, NoDriverIsEmptyAndCachedForTwoSeconds) {
  FakeSmi smi;
  smi.driver_down();
  common::FakeClock clock;
  NvidiaMetricsCache cache(clock.fn());
  EXPECT_TRUE(cache.get().empty());
  const auto runs = smi.queries().size();
  EXPECT_EQ(smi.queries(), (std::vector<std::string>{kCombined, kBasic6}));
  clock.advance(1.9);
  EXPECT_TRUE(cache.get().empty());
  EXPECT_EQ(smi.queries().size(), runs);
  clock.advance(0.2);
  EXPECT_TRUE(cache.get().empty());
  EXPECT_EQ(smi.queries().size(), 2 * runs);
  EXPECT_EQ(to_json(cache.get()), common::Json::object());
}

TEST(NvidiaMetrics, CacheLifetimeCountsFromTheStartOfTheQuery) {
  common::FakeClock clock;
  int queries = 0;
  NvidiaMetricsCache cache(clock.fn(), [&] {
    ++queries;
    clock.advance(1.5);  // a slow tool
    GpuMetrics m;
    m.telemetry_source = "nvidia-smi";
    m.load = queries;
    m.filled = kGpuLoad;
    return m;
  });
  EXPECT_EQ(cache.get().load, 1);
  clock.advance(0.4);  // 1.9 s after the query began
  EXPECT_EQ(cache.get().load, 1);
  clock.advance(0.1);
  EXPECT_EQ(cache.get().load, 2);
  // Callers get copies: changing one leaves the cache alone.
  auto copy = cache.get();
  copy.load = 99;
  EXPECT_EQ(cache.get().load, 2);
}

TEST(NvidiaMetrics, ToolIsFoundOnPathOrUnderProgramFiles) {
  TempDir empty, pf;
  testing::ScopedEnv path("PATH", empty.path().string());
  testing::ScopedEnv program_files("ProgramFiles", pf.path().string());
  EXPECT_EQ(nvidia_smi_path(), std::nullopt);
  EXPECT_TRUE(detail::nvidia_metrics_uncached().empty());
  EXPECT_EQ(nvidia_vram_total_mb(), std::nullopt);

  const auto exe =
      testing::write_script(pf / "NVIDIA Corporation/NVSMI/nvidia-smi.exe", "echo 6144\n");
  EXPECT_EQ(nvidia_smi_path(), exe);
  EXPECT_EQ(nvidia_vram_total_mb(), 6144.0);

  // A relative PATH entry is never searched, even when it holds the tool.
  TempDir cwd_dir;
  testing::write_script(cwd_dir / "nvidia-smi", "echo 1\n");
  const auto old = fs::current_path();
  fs::current_path(cwd_dir.path());
  testing::ScopedEnv relative("PATH", ".:" + empty.path().string());
  EXPECT_EQ(nvidia_smi_path(), exe);

  // Nor is a ProgramFiles folder that is not absolute, such as the Windows default read here.
  testing::write_script(cwd_dir / "C:\\Program Files/NVIDIA Corporation/NVSMI/nvidia-smi.exe",
                        "echo 1\n");
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>("C:\\Program Files")}) {
    testing::ScopedEnv unset("ProgramFiles", value);
    EXPECT_EQ(nvidia_smi_path(), std::nullopt);
  }
  fs::current_path(old);
}

TEST(NvidiaMetrics, VramTotalReadsTheFirstGpuLine) {
  {
    FakeSmi smi("linux_h100-80gb-hbm3_590.48.01_query-gpu_load.csv");
    EXPECT_EQ(nvidia_vram_total_mb(), 81559.0);
    EXPECT_EQ(smi.queries(), std::vector<std::string>{"memory.total"});
  }
  {
    FakeSmi smi;
    smi.table_text("memory.total [MiB]\n4096 MiB\n8192 MiB\n");
    EXPECT_EQ(nvidia_vram_total_mb(), 4096.0);
  }
  {
    FakeSmi smi;
    smi.driver_down();
    EXPECT_EQ(nvidia_vram_total_mb(), std::nullopt);
  }
}

TEST(NvidiaMetrics, TheFirstGpusLineIsReadEvenWhenTheRunEndsWithAnErrorCode) {
  TempDir dir;
  testing::PathPrepend path(dir.path());
  testing::write_script(dir / "nvidia-smi",
                        "echo 'GPU, 3, 50, 100, 400, 12.5, 210, 405, P2, 0x0'\n"
                        "echo 'Unable to determine the device handle for GPU 0000:02:00.0'\n"
                        "exit 15\n");
  const auto m = detail::nvidia_metrics_uncached();
  EXPECT_EQ(m.name, "GPU");
  EXPECT_EQ(m.memory, 25.0);
  EXPECT_EQ(m.perf_state, "P2");
  testing::write_script(dir / "nvidia-smi", "echo 6144; exit 15\n");
  EXPECT_EQ(nvidia_vram_total_mb(), 6144.0);
}

TEST(NvidiaMetrics, ThrottleReasonsAreNormalised) {
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {std::nullopt, std::nullopt},
      {"   ", std::nullopt},
      {"Not Active", std::nullopt},
      {"not-active", std::nullopt},
      {"GPU_Idle", std::nullopt},
      {"App Clocks Setting", std::nullopt},
      {"0x0", std::nullopt},
      {"0", std::nullopt},
      {"0x0000000000000000", std::nullopt},
      // The drivers' mask, bit by bit: idle and clock settings are no throttling.
      {"0x0000000000000001", std::nullopt},
      {"0x0000000000000102", std::nullopt},
      {"0x0000000000000004", "potência"},
      {"0x0000000000000020", "térmica"},
      {"0x0000000000000048", "slowdown HW, térmica"},
      {"0x00000000000000C5", "potência, térmica"},
      {"0x10", "sync boost"},
      {"0x0000000000000201", "0x0000000000000200"},
      {"0x00000000000000zz", "0x00000000000000zz"},
      {"SW Thermal Slowdown", "térmica"},
      {"SW Power Cap, HW Slowdown", "potência, slowdown HW"},
      {"Sync Boost | Thermal", "sync boost, térmica"},
      {"Thermal; thermal", "térmica"},
      {"HW-Power-Brake / Not Active", "potência"},
      {"Display Limit; display limit; GPU Idle", "Display Limit"},
      {",;|", ",;|"},
  };
  for (const auto& [raw, want] : cases) {
    EXPECT_EQ(detail::normalize_throttle_reasons(raw), want) << raw.value_or("<absent>");
  }
}

TEST(NvidiaMetrics, RecordedThrottleMasksReadAsReasons) {
  struct Case {
    fs::path table;
    std::optional<std::string> reasons;
  };
  const fs::path own = fs::path(ORVO_TESTDATA) / "nvidia-smi";
  const Case cases[] = {
      // The driver marks the software power cap "Active" beside this mask.
      {own / "linux_rtx2080super_595.71.05_query-gpu_idle.csv", "potência"},
      // Idle only.
      {own / "linux_rtx4080super_595.71.05_query-gpu_idle.csv", std::nullopt},
      {orvo::testing::kNvidiaData / "windows_rtx2080super_591.86_query-gpu_idle.csv", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table.filename().string());
    orvo::testing::FakeNvidiaSmi smi(
        orvo::testing::kNvidiaData / "windows_rtx2080super_591.86_help-query-gpu.txt", c.table);
    const auto m = detail::nvidia_metrics_uncached();
    ASSERT_TRUE(m.has(kGpuThrottleReasons));
    EXPECT_EQ(m.throttle_reasons, c.reasons);
  }
}

TEST(NvidiaMetrics, ALongReasonListKeepsEachReasonOnce) {
  // About 11 KB: every distinct reason once, in the order given, repeats dropped.
  std::string cell;
  std::vector<std::string> want;
  for (int i = 0; i < 1200; ++i) {
    const std::string reason = "Reason " + std::to_string(i % 800);
    cell += (i ? "; " : "") + reason;
    if (i < 800) want.push_back(reason);
  }
  ASSERT_GT(cell.size(), 11000u);
  EXPECT_EQ(detail::normalize_throttle_reasons(cell), common::join(want, ", "));
}

TEST(NvidiaMetrics, AGpuTheToolCannotReachIsAFailureNotAnEmptyRecord) {
  struct Case {
    const char* what;
    const char* script;
    std::optional<std::string> name;  // the first GPU's values, when its line is there
  };
  const Case cases[] = {
      {"the only card lost its handle",
       "echo 'Unable to determine the device handle for GPU 0000:0B:00.0: Unknown Error'\n"
       "exit 255\n",
       std::nullopt},
      {"the only card fell off the bus, said on the error stream",
       "echo 'GPU 0000:01:00.0: GPU has fallen off the bus.' >&2\nexit 15\n", std::nullopt},
      {"the first card is gone; the second's line is not the first GPU's",
       "echo 'Unable to determine the device handle for GPU 0000:01:00.0: Unknown Error'\n"
       "echo 'GPU B, 3, 50, 100, 400, 12.5, 210, 405, P2, 0x0'\nexit 15\n",
       std::nullopt},
      {"the second card is gone",
       "echo 'GPU A, 3, 50, 100, 400, 12.5, 210, 405, P2, 0x0'\n"
       "echo 'Unable to determine the device handle for GPU 0000:02:00.0: Unknown Error'\n"
       "exit 15\n",
       "GPU A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    testing::PathPrepend path(dir.path());
    testing::write_script(dir / "nvidia-smi", c.script);
    const auto m = detail::nvidia_metrics_uncached();
    EXPECT_FALSE(m.empty());
    ASSERT_TRUE(m.gpu_failure.has_value());
    EXPECT_NE(m.gpu_failure->find("0000:0"), std::string::npos);
    EXPECT_EQ(m.name, c.name);
    EXPECT_TRUE(to_json(m).contains("gpu_failure"));
  }

  // The one query a lost card is asked: every other group would only fail the same way.
  TempDir dir;
  testing::PathPrepend path(dir.path());
  testing::write_script(dir / "nvidia-smi",
                        "echo \"$*\" >> \"$(dirname \"$0\")/calls\"\n"
                        "echo 'Unable to determine the device handle for GPU 0000:0B:00.0: "
                        "Unknown Error'\nexit 255\n");
  EXPECT_EQ(detail::nvidia_metrics_uncached().gpu_failure,
            "Unable to determine the device handle for GPU 0000:0B:00.0: Unknown Error");
  EXPECT_EQ(common::split_lines(slurp(dir / "calls")).size(), 1u);
}

TEST(NvidiaMetrics, PerformanceStates) {
  for (const char* real : {"P0", " P8 ", "P12"}) EXPECT_TRUE(detail::is_real_perf_state(real));
  for (const char* not_real : {"", "  ", "[N/A]", "N/A", "[Not Supported]", "Not Supported"}) {
    EXPECT_FALSE(detail::is_real_perf_state(not_real)) << not_real;
  }
}

}  // namespace
}  // namespace orvo::inventory
