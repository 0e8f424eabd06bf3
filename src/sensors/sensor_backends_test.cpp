/*
 * Checks the back-ends without real sensors: program lookups run on files in temporary folders,
 * and queries get a fake runner that returns set output and records each command and its options.
 * Recorded outputs go through the whole path from command to decoded answer, while small tables
 * pin the numeric limits and the decoding of status words. Tests that call the detail functions
 * run on every platform; the public query functions are checked off Windows, where they must
 * answer with nothing. Two tests start real children and skip the parts that need /bin/sh on
 * Windows.
 */
#include "sensors/sensor_backends.h"

#include <gtest/gtest.h>

#include "common/json.h"
#include "platform/files.h"
#include "platform/powershell.h"
#include "testing/fake_process.h"
#include "testing/test_util.h"

namespace orvo::sensors {
namespace {

using testing::exited;
namespace fs = std::filesystem;
using common::Json;
using platform::RunOptions;
using platform::RunResult;
using testing::TempDir;
using testing::write_text;

std::string testdata(const std::string& rel) {
  return platform::read_file(fs::path(ORVO_TESTDATA) / "sensor_backends" / rel).value();
}

using FakeRunner = testing::RecordingRunner;

// Both ends of the temperature range are inclusive, 5 to 125, and power accepts values above 0 up
// to 1000. That is why 4.9 is a power but not a temperature. Text with a decimal comma is read as
// a number.
TEST(BackendNumbers, PlausibilityRanges) {
  const struct {
    Json in;
    std::optional<double> temp, power;
  } cases[] = {
      {4.9, std::nullopt, 4.9},
      {5.0, 5.0, 5.0},
      {125.0, 125.0, 125.0},
      {125.1, std::nullopt, 125.1},
      {0, std::nullopt, std::nullopt},
      {1000.0, std::nullopt, 1000.0},
      {1000.5, std::nullopt, std::nullopt},
      {"71,5", 71.5, 71.5},
      {"n/d", std::nullopt, std::nullopt},
      {-3, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sane_temp(c.in), c.temp) << c.in.dump();
    EXPECT_EQ(sane_power(c.in), c.power) << c.in.dump();
  }
}

// The two copies sit in different layouts, and swapping the roots must not change the winner. The
// search therefore has to try one layout under all roots before it moves to the next layout.
TEST(BackendProgramSearch, FirstChoiceUnderAnyRootBeatsSecondChoice) {
  TempDir dir;
  const auto cache = dir / "cache", app = dir / "app";
  write_text(cache / "sensor_helper" / runtime::sensor_helper_exe(), "helper");
  write_text(app / "tools" / "sensor_helper" / runtime::sensor_helper_exe(), "helper");
  const auto any = [](const fs::path&) { return true; };
  for (const auto& roots : {std::vector<fs::path>{app, cache}, std::vector<fs::path>{cache, app}}) {
    EXPECT_EQ(detail::find_program(roots, sensor_helper_layouts(), any),
              cache / "sensor_helper" / runtime::sensor_helper_exe());
  }
  // A copy that may not run elevated is passed over for the next candidate.
  const auto not_cache = [&](const fs::path& p) {
    return p.string().find("cache") == std::string::npos;
  };
  EXPECT_EQ(detail::find_program({cache, app}, sensor_helper_layouts(), not_cache),
            app / "tools" / "sensor_helper" / runtime::sensor_helper_exe());
  EXPECT_EQ(detail::find_program({dir / "nowhere"}, sensor_helper_layouts(), any), std::nullopt);
}

// The program folder holds the monitor under tools/ (not a packaged tools folder, since neither
// the helper nor smartctl is there) and the per-user cache holds a copy under the first-choice
// layout: the copy is taken only while its bytes equal the program's own.
TEST(BackendProgramSearch, CacheCopyOfMonitorOnlyWhileItMatchesTheOriginal) {
  TempDir dir;
  const auto app = dir / "app", user = dir / "user" / "OrvoVantrex";
  // The last path part comes from the first layout itself, so the test follows the name the search
  // uses.
  const auto exe = libre_monitor_layouts()[0][1];
  const auto original = app / "tools" / "libre_hardware_monitor" / exe;
  const auto copy = user / "tools" / "libre_hardware_monitor" / exe;
  write_text(original, "monitor build 1");
  write_text(copy, "monitor build 1");
  runtime::ToolLocator loc({app, std::nullopt, user});
  // With equal bytes the copy is preferred over the original.
  EXPECT_EQ(find_libre_monitor(loc), copy);

  write_text(copy, "monitor build X");  // same size, other bytes
  // The same locator is asked again after the file changed, so the match has to be checked on each
  // call and not remembered.
  EXPECT_EQ(find_libre_monitor(loc), original);

  fs::remove(original);
  EXPECT_EQ(find_libre_monitor(loc), std::nullopt);  // no original left to vouch for the copy
  EXPECT_EQ(find_sensor_helper(loc), std::nullopt);
}

TEST(BackendProgramSearch, RootsFallBackToProgramFoldersWhenCacheCannotBeMade) {
  TempDir dir;
  const auto app = dir / "app", res = dir / "res";
  // A plain file in place of the parent folder makes creating the cache folder fail, with no need
  // to change permissions. The other two roots must then stay in their order.
  write_text(dir / "blocker", "a file where the per-user folder should be");
  runtime::ToolLocator loc({app, res, dir / "blocker" / "OrvoVantrex"});
  EXPECT_EQ(project_roots(loc), (std::vector<fs::path>{app, res}));
}

TEST(RunHidden, JoinsBothStreamsAndRepairsBytes) {
  if (platform::kIsWindows) GTEST_SKIP() << "the child is a /bin/sh script";
  // Octal 377 is the byte 0xFF, which is never valid UTF-8. Exit code 3 shows that a failing
  // program's output is still returned.
  const auto out =
      run_hidden({"/bin/sh", "-c", "printf 'a\\377b\\n'; printf 'err\\n' >&2; exit 3"});
  // The bad byte becomes EF BF BD, the replacement character. A newline is put between the
  // streams, hence the blank line before err. The literal is split because the b would otherwise
  // be read as another hex digit of the escape.
  EXPECT_EQ(out,
            "a\xEF\xBF\xBD"
            "b\n\nerr\n");
}

TEST(RunHidden, NoAnswerOnTimeOutOrStartFailure) {
  if (!platform::kIsWindows) {  // the slow child is a /bin/sh script
    // The limit of 0.2 seconds is far below the 5 second sleep, so the time-out ends the call.
    EXPECT_EQ(run_hidden({"/bin/sh", "-c", "sleep 5"}, 0.2), std::nullopt);
  }
  TempDir dir;
  EXPECT_EQ(run_hidden({(dir / "missing-program").string()}), std::nullopt);
  // A runner that throws must look like any other failure to the caller, with no exception passing
  // through run_hidden.
  const platform::Runner throwing = [](const auto&, const auto&) -> RunResult {
    throw std::runtime_error("spawn failed");
  };
  EXPECT_EQ(run_hidden({"x"}, 1.0, throwing), std::nullopt);
}

TEST(StaleHelpers, OnlyWindowsEndsThemAndNeverFails) {
  FakeRunner fake;
  kill_stale_sensor_helpers(fake.fn());
  EXPECT_EQ(fake.calls.size(), platform::kIsWindows ? 1u : 0u);

  // Called directly so that the exact command is checked on every platform, even where the public
  // function does nothing.
  detail::run_taskkill(fake.fn());
  EXPECT_EQ(fake.calls.back(),
            (std::vector<std::string>{"taskkill", "/IM", "SensorHelper.exe", "/F"}));
  // The call has no expectation after it: the test passes if it returns without throwing.
  fake.result = RunResult{};  // could not start
  detail::run_taskkill(fake.fn());
}

TEST(LibreQuery, RecordedOutputGivesTheAnswer) {
  FakeRunner fake;
  fake.result = exited(testdata("libre_query_output.txt"));
  const auto answer = detail::libre_query(fake.fn());
  const auto expected = common::parse_json(testdata("libre_query_answer.json")).value();
  EXPECT_EQ(answer, expected) << common::dump(answer);
  // Keys are compared as a sequence too, so their order counts besides their values.
  std::vector<std::string> keys;
  for (const auto& [k, v] : answer.items()) keys.push_back(k);
  std::vector<std::string> want;
  for (const auto& [k, v] : expected.items()) want.push_back(k);
  EXPECT_EQ(keys, want);
  // Exactly one process may be started per query, with the script text unchanged and a limit of
  // five seconds.
  ASSERT_EQ(fake.calls.size(), 1u);
  EXPECT_EQ(fake.calls[0], platform::powershell_argv(detail::libre_wmi_script()));
  EXPECT_EQ(fake.options[0].timeout, std::chrono::milliseconds(5000));
}

TEST(LibreQuery, NoAnswerCases) {
  FakeRunner fake;
  // In turn: no output, text without JSON, an array line followed by a broken object, and a
  // well-formed answer that lists no sensors.
  for (const std::string out : {"", "WARNING: nothing\r\n", "[]\r\n{broken\r\n",
                                R"({"namespace":"root/LibreHardwareMonitor","sensors":[]})"}) {
    fake.result = exited(out);
    EXPECT_EQ(detail::libre_query(fake.fn()), Json::object()) << out;
  }
  // The output here is complete and would decode, so the empty answer shows that a timed-out run
  // is discarded whatever it printed.
  fake.result.status = RunResult::Status::timed_out;
  fake.result.out = testdata("libre_query_output.txt");
  EXPECT_EQ(detail::libre_query(fake.fn()), Json::object());
  if (!platform::kIsWindows) {
    EXPECT_EQ(query_libre_wmi(fake.fn()), Json::object());
  }
}

// Quantities without a matching sensor must be null, but lists without entries must be empty
// arrays. The GPU reading must not leak into the CPU fields.
TEST(LibreQuery, SensorsWithoutCpuTemperatureAreStillAnAnswer) {
  const Json sensors = Json::parse(R"([
    {"SensorType": "Fan", "Name": "Fan #1", "Value": 900, "Parent": "/lpc/it8689e"},
    {"SensorType": "Temperature", "Name": "GPU Hot Spot", "Value": 70, "Parent": "/gpu-amd/0"}
  ])");
  const auto a = detail::libre_answer("root/OpenHardwareMonitor", sensors);
  EXPECT_EQ(a["available"], true);
  EXPECT_EQ(a["source_namespace"], "root/OpenHardwareMonitor");
  EXPECT_TRUE(a["cpu_package_temperature_c"].is_null());
  EXPECT_TRUE(a["cpu_max_core_temperature_c"].is_null());
  EXPECT_TRUE(a["cpu_average_clock_mhz"].is_null());
  EXPECT_EQ(a["gpu_temperature_c"], 70.0);
  EXPECT_EQ(a["fans"].size(), 1u);
  EXPECT_EQ(a["voltages"], Json::array());
}

TEST(LibreQuery, ListsAreCapped) {
  Json sensors = Json::array();
  const auto add = [&](const char* type, const std::string& name, double v) {
    sensors.push_back({{"SensorType", type}, {"Name", name}, {"Value", v}, {"Parent", "/lpc/x"}});
  };
  // Values start at 1.0 because a voltage of zero would be filtered out before the cap is reached.
  for (int i = 0; i < 30; ++i) add("Voltage", "V" + std::to_string(i), 1.0 + i);
  for (int i = 0; i < 20; ++i) add("Control", "C" + std::to_string(i), i);
  // i % 50 keeps the values between 30 and 79, inside the accepted range, and "Zone" matches no
  // CPU, GPU or disk pattern. All 70 thus qualify for both temperature lists and only the caps
  // limit them.
  for (int i = 0; i < 70; ++i) add("Temperature", "Zone " + std::to_string(i), 30 + i % 50);
  const auto a = detail::libre_answer("root/LibreHardwareMonitor", sensors);
  EXPECT_EQ(a["voltages"].size(), 24u);
  // Entry 24 being V23 shows that the first ones are kept and later ones dropped.
  EXPECT_EQ(a["voltages"].back()["name"], "V23");
  EXPECT_EQ(a["controls"].size(), 16u);
  EXPECT_EQ(a["all_temperatures"].size(), 64u);
  EXPECT_EQ(a["motherboard_temperatures"].size(), 16u);
  // 30 + 20 + 70 = 120: sensors dropped by a cap are still counted.
  EXPECT_EQ(a["hardware"],
            Json::parse(R"([{"name":"/lpc/x","type":"Controller","sensor_count":120}])"));
}

TEST(AsusFanQuery, RecordedOutputGivesRowsInTableOrder) {
  FakeRunner fake;
  fake.result = exited(testdata("asus_fans_output.txt"));
  const auto rows = detail::asus_query(fake.fn());
  ASSERT_EQ(rows.size(), 2u);
  SensorRow cpu;
  cpu.name = "CPU Fan";
  cpu.rpm = cpu.value = 3800;
  // 196646 is 0x00030026; the low 16 bits are 38, hence 3800 rpm, while raw keeps the full word.
  cpu.raw = 196646;
  cpu.device_id = "0x00110013";
  cpu.hardware = "ASUS Embedded Controller (WMI)";
  cpu.hardware_type = "EmbeddedController";
  cpu.source = "ASUS System Control Interface";
  EXPECT_EQ(rows[0], cpu);
  EXPECT_EQ(rows[1].name, "System Fan");  // 121 units of the GPU fan give no row
  EXPECT_EQ(rows[1].rpm, 0.0);
  EXPECT_EQ(rows[1].device_id, "0x00110031");
  EXPECT_EQ(fake.options[0].timeout, std::chrono::milliseconds(4000));
}

TEST(AsusFanQuery, NoClassOrNoListGivesNoRows) {
  FakeRunner fake;
  // In the last case dsts exists but is an object, which must be refused like a missing list.
  for (const std::string out : {"", "\r\n", R"({"fans":[]})", R"({"dsts":{"a":1}})"}) {
    fake.result = exited(out);
    EXPECT_TRUE(detail::asus_query(fake.fn()).empty()) << out;
  }
  if (!platform::kIsWindows) {
    // This output is known to give rows through detail::asus_query, so the empty result comes from
    // the public function's platform check.
    fake.result = exited(testdata("asus_fans_output.txt"));
    EXPECT_TRUE(query_asus_fans(fake.fn()).empty());
  }
}

TEST(AsusFanQuery, StatusWordTable) {
  // Covers both sides of the limit of 120, and words with upper bits set: 0x00030026 reads as 38,
  // and 0x10000 as 0, which is a row at 0 rpm and not a missing one.
  const struct {
    std::int64_t status;
    std::optional<double> rpm;
  } cases[] = {{38, 3800},          {0x00030026, 3800},     {120, 12000},
               {121, std::nullopt}, {0xFFFF, std::nullopt}, {0x10000, 0}};
  for (const auto& c : cases) {
    const auto row = detail::asus_fan_row("CPU Fan", 0x00110013, c.status);
    EXPECT_EQ(row ? row->rpm : std::nullopt, c.rpm) << c.status;
  }
  EXPECT_EQ(detail::fmt_device_id(0xABCDEF), "0x00ABCDEF");
}

}  // namespace
}  // namespace orvo::sensors
