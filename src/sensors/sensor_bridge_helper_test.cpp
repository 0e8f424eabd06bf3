// The bridge reading a real child program that plays the sensor helper's part from a plan.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "sensors/sensor_bridge.h"
#include "sensors/sensor_bridge_test_util.h"

namespace orvo::sensors {
namespace {

namespace fs = std::filesystem;
using testing_support::FakeHelper;
using testing_support::process_gone;
using testing_support::quick_config;
using testing_support::wait_until;

// One plan line without its line break, so a test appends "\n" and the step that follows, such as
// hang.
constexpr const char* kReading =
    R"(out {"cpu_package_temperature_c": 55.5, "fans": [{"name": "CPU Fan", "rpm": 1200}]})";

// A clock that only moves when the test moves it, readable from the supervisor thread.
struct ManualClock {
  // Atomic because the test writes it while the supervisor thread reads it.
  std::atomic<double> now{1000.0};
  // The returned function keeps a pointer to this clock, so the clock must be declared before the
  // bridge and thus outlive its supervisor.
  common::MonotonicClock fn() {
    return [this] { return now.load(); };
  }
};

// Back-off waits as the supervisor announces them.
struct BackoffLog {
  std::mutex mu;
  std::vector<double> waits;
  // Runs on the supervisor thread and points at this log, so the log must outlive the bridge too.
  std::function<void(double)> fn() {
    return [this](double s) {
      std::lock_guard lock(mu);
      waits.push_back(s);
    };
  }
  // Returns a copy taken under the lock, so a test can compare it while the supervisor may still
  // append.
  std::vector<double> get() {
    std::lock_guard lock(mu);
    return waits;
  }
};

// The snapshot is taken once, without polling, so the preparing text must already be set when the
// helper's start is recorded.
TEST(SensorBridgeHelper, NoReadingYetShowsThePreparingText) {
  FakeHelper h;
  h.plan("hang\n");
  LibreSensorBridge bridge(quick_config(h));
  ASSERT_TRUE(wait_until([&] { return h.starts().size() == 1; }));
  const auto s = bridge.snapshot();
  EXPECT_FALSE(s.available);
  EXPECT_EQ(s.error, bridge_text::kPreparing);
  // The age counts from a stored reading, and a silent helper has stored none.
  EXPECT_EQ(s.age, std::nullopt);
  EXPECT_TRUE(bridge.close());
  EXPECT_TRUE(process_gone(h.starts()[0]));
}

// A progress line changes the error text but is not a reading, so age stays absent. Once silence
// outlasts the time-out, the text depends on the administrator rights and the helper is replaced.
TEST(SensorBridgeHelper, ProgressThenSilenceTimesOutAndTheHelperIsRestarted) {
  for (const bool admin : {false, true}) {
    SCOPED_TRACE(admin ? "administrator" : "no administrator");
    FakeHelper h;
    h.plan("out {\"phase\": \"driver\"}\nhang\n");
    BridgeConfig c = quick_config(h);
    c.timing.no_data_timeout_s = testing_support::kShortNoDataTimeout;
    c.is_admin = [admin] { return admin; };
    // The wait before the restart keeps the time-out text up for 0.3 s, long enough for polling to
    // see it before the next run's progress line replaces it.
    c.timing.first_backoff_s = 0.3;
    LibreSensorBridge bridge(c);
    ASSERT_TRUE(wait_until(
        [&] { return bridge.snapshot().error == "SensorHelper: inicializando (driver)..."; }));
    EXPECT_FALSE(bridge.snapshot().available);
    EXPECT_EQ(bridge.snapshot().age, std::nullopt);
    ASSERT_TRUE(
        wait_until([&] { return bridge.snapshot().error == bridge_text::timeout_message(admin); }));
    ASSERT_TRUE(wait_until([&] { return h.starts().size() >= 2; }));
    // Checked without polling: the hung helper has to be gone by the time its successor has
    // started.
    EXPECT_TRUE(process_gone(h.starts()[0]));
    EXPECT_TRUE(bridge.close());
  }
}

// What resets the silence timer is decided by classify_helper_line: a heartbeat is progress and
// sets the text, plain text is only a sign of life and leaves the text alone, and a JSON array is
// nothing at all, so that helper is restarted despite its steady output.
TEST(SensorBridgeHelper, SignsOfLifeHoldOffTheTimeOut) {
  struct Case {
    const char* what;
    const char* plan;
    bool restarted;
    // Absent where the text is not checked, because it changes as the helper is timed out and
    // restarted.
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"heartbeats", "loop 0.1 {\"heartbeat\": true}\n", false,
       "SensorHelper: inicializando (heartbeat)..."},
      {"text that is not JSON", "loop 0.1 carregando driver...\n", false,
       std::string(bridge_text::kPreparing)},
      {"JSON that is not an object", "loop 0.1 [1, 2]\n", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHelper h;
    h.plan(c.plan);
    BridgeConfig config = quick_config(h);
    config.timing.no_data_timeout_s = testing_support::kShortNoDataTimeout;
    LibreSensorBridge bridge(config);
    // Two and a half time-outs long.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // Compares two truth values, so a needless restart fails the test just as a missing one does.
    EXPECT_EQ(h.starts().size() > 1, c.restarted);
    if (c.error) {
      EXPECT_EQ(bridge.snapshot().error, *c.error);
    }
    EXPECT_TRUE(bridge.close());
  }
}

// The line has 300 characters but 450 bytes, since every second one is a two-byte é. The cut
// counts characters: 180 of them take 270 bytes, and a cut at 180 bytes would keep fewer.
TEST(SensorBridgeHelper, ErrorStreamLinesBecomeTheErrorCutTo180Characters) {
  std::string long_line;
  for (int i = 0; i < 300; ++i) long_line += i % 2 ? "é" : "x";
  FakeHelper h;
  // A blank error line comes first and must not keep the real text from being reported.
  h.plan("err    \nerr " + long_line + "\nhang\n");
  LibreSensorBridge bridge(quick_config(h));
  ASSERT_TRUE(
      wait_until([&] { return bridge.snapshot().error == bridge_text::helper_stderr(long_line); }));
  // 14 is the length of the prefix "SensorHelper: ".
  EXPECT_EQ(common::codepoint_count(*bridge.snapshot().error), 14u + 180u);
}

// The driver text is set first, then a reading arrives. A fresh reading with a value hides the
// error in both cases. Only when it goes stale does the difference show: a payload marked as not
// available left the stored error in place, and it comes back into view.
TEST(SensorBridgeHelper, AStoredReadingClearsTheErrorOnlyWhenAvailable) {
  struct Case {
    const char* what;
    std::string payload;
    std::optional<std::string> error_once_stale;
  };
  const Case cases[] = {
      {"without an available member", kReading, std::nullopt},
      {"marked as not available", R"(out {"available": false, "cpu_package_temperature_c": 55.5})",
       "SensorHelper: inicializando (driver)..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHelper h;
    h.plan("out {\"phase\": \"driver\"}\nsleep 0.2\n" + c.payload + "\nhang\n");
    ManualClock clock;
    BridgeConfig config = quick_config(h);
    config.clock = clock.fn();
    LibreSensorBridge bridge(config);
    // Waits for the age, not the error, because the progress line is reported before the reading
    // is stored.
    ASSERT_TRUE(wait_until([&] { return bridge.snapshot().age.has_value(); }));
    auto s = bridge.snapshot();
    EXPECT_TRUE(s.available);
    EXPECT_EQ(s.error, std::nullopt);
    EXPECT_EQ(s.cpu_package_temperature_c, 55.5);
    EXPECT_EQ(s.source, "LibreHardwareMonitor (embutido)");
    // Exactly zero, because the manual clock has not moved since the reading was stored.
    EXPECT_EQ(s.age, 0.0);

    // Half a second past the 20 s limit. 20.5 has an exact binary form, so the age can be compared
    // for equality.
    clock.now = clock.now + 20.5;
    s = bridge.snapshot();
    EXPECT_FALSE(s.available);
    EXPECT_EQ(s.age, 20.5);
    EXPECT_EQ(s.cpu_package_temperature_c, 55.5);  // a stale reading keeps its values
    EXPECT_EQ(s.error, c.error_once_stale);
  }
}

// The 130 °C package value is rejected and the "CPU Package" row of the temperature list supplies
// 71 instead. The 1500 W has no such substitute and becomes absent.
TEST(SensorBridgeHelper, ImplausibleValuesOfAReadingAreDropped) {
  FakeHelper h;
  h.plan(R"(out {"cpu_package_temperature_c": 130, "cpu_package_power_w": 1500,)"
         R"( "all_temperatures": [{"name": "CPU Package", "value": 71}]})"
         "\nhang\n");
  LibreSensorBridge bridge(quick_config(h));
  ASSERT_TRUE(wait_until([&] { return bridge.snapshot().available; }));
  const auto s = bridge.snapshot();
  EXPECT_EQ(s.cpu_package_temperature_c, 71);
  EXPECT_EQ(s.cpu_package_power_w, std::nullopt);
}

// Exit code 0 counts as a failure just like 3, since no reading came. The text with the code
// replaces the one taken from the error stream.
TEST(SensorBridgeHelper, AHelperEndingWithoutAReadingReportsItsExitCode) {
  for (const int code : {0, 3}) {
    SCOPED_TRACE(code);
    FakeHelper h;
    h.plan("err falha ao abrir o driver\nexit " + std::to_string(code) + "\n");
    BridgeConfig c = quick_config(h);
    c.timing.first_backoff_s = 30;  // holds the state; closing ends the wait at once
    BackoffLog log;
    c.on_backoff = log.fn();
    LibreSensorBridge bridge(c);
    // The wait is announced before it starts, so a filled log also means the final error text is
    // in place.
    ASSERT_TRUE(wait_until([&] { return !log.get().empty(); }));
    EXPECT_EQ(bridge.snapshot().error, bridge_text::ended_without_data(code));
    EXPECT_EQ(log.get(), std::vector<double>{30.0});
    EXPECT_TRUE(bridge.close());
    // Still one start: closing cut the 30 s wait short without launching another helper.
    EXPECT_EQ(h.starts().size(), 1u);
  }
}

// A run that delivered a reading and then ended is not a failure, so no back-off is announced. The
// plan numbered 1 is for the first start, the unnumbered one for later starts.
TEST(SensorBridgeHelper, AHelperThatDeliveredIsRestartedAtOnceAndItsReadingStays) {
  FakeHelper h;
  h.plan(R"(out {"cpu_package_temperature_c": 51})"
         "\nexit 0\n",
         1);
  h.plan(
      "sleep 0.5\n"
      R"(out {"cpu_package_temperature_c": 52})"
      "\nhang\n");
  BridgeConfig c = quick_config(h);
  BackoffLog log;
  c.on_backoff = log.fn();
  LibreSensorBridge bridge(c);
  ASSERT_TRUE(wait_until([&] { return h.starts().size() == 2; }));
  // Between the two runs the first reading is kept.
  EXPECT_EQ(bridge.snapshot().cpu_package_temperature_c, 51);
  ASSERT_TRUE(wait_until([&] { return bridge.snapshot().cpu_package_temperature_c == 52; }));
  EXPECT_TRUE(log.get().empty());
}

TEST(SensorBridgeHelper, TheBackOffGrowsUntilAHelperDeliversAndStartsOverAfterward) {
  FakeHelper h;
  for (int start = 1; start <= 5; ++start) h.plan("exit 1\n", start);
  h.plan(R"(out {"cpu_package_temperature_c": 51})"
         "\nexit 0\n",
         6);
  h.plan("exit 1\n", 7);
  // The eighth start hangs, so the count of starts and the log stand still while they are
  // compared.
  h.plan("hang\n");
  BridgeConfig c = quick_config(h);
  c.timing.first_backoff_s = 0.01;
  c.timing.backoff_factor = 1.7;
  c.timing.max_backoff_s = 0.05;
  BackoffLog log;
  c.on_backoff = log.fn();
  LibreSensorBridge bridge(c);
  ASSERT_TRUE(wait_until([&] { return h.starts().size() == 8; }));
  const std::vector<double> expected = {0.01, 0.017, 0.0289, 0.04913, 0.05, 0.01};
  const auto waits = log.get();
  ASSERT_EQ(waits.size(), expected.size());
  for (std::size_t i = 0; i < waits.size(); ++i) EXPECT_NEAR(waits[i], expected[i], 1e-9) << i;
}

// Having delivered once does not excuse later silence: unlike a helper that delivered and then
// ended, this one is ended by the bridge and the back-off applies.
TEST(SensorBridgeHelper, AHelperSilentAfterItsFirstReadingIsRestartedLikeAHungOne) {
  FakeHelper h;
  h.plan(std::string(kReading) + "\nhang\n", 1);
  h.plan("hang\n");
  BridgeConfig c = quick_config(h);
  c.timing.no_data_timeout_s = testing_support::kShortNoDataTimeout;
  BackoffLog log;
  c.on_backoff = log.fn();
  LibreSensorBridge bridge(c);
  ASSERT_TRUE(wait_until([&] { return h.starts().size() >= 2; }));
  EXPECT_TRUE(process_gone(h.starts()[0]));
  ASSERT_FALSE(log.get().empty());
  EXPECT_EQ(log.get()[0], c.timing.first_backoff_s);
}

// Merging 200 readings at 20 ms each would take 4 s. While one merge runs, the mailbox keeps only
// the newest payload, so few are merged, yet the last one written must be among them.
TEST(SensorBridgeHelper, ReadingsArrivingDuringASlowMergeLeaveNoBacklog) {
  FakeHelper h;
  h.plan("burst 200\nhang\n");
  BridgeConfig c = quick_config(h);
  std::mutex mu;
  std::vector<int> merged;
  c.vendor_merge = [&](const SensorPayload& p) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard lock(mu);
    merged.push_back(p.value("seq", 0));
    return p;
  };
  LibreSensorBridge bridge(c);
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(mu);
    return !merged.empty() && merged.back() == 200;
  }));
  // Five merge times long, so an older reading still queued behind number 200 would show up in the
  // list.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Declared after the bridge, so it is released before the bridge's destructor waits for a
  // supervisor that might need the same mutex.
  std::lock_guard lock(mu);
  EXPECT_LT(merged.size(), 20u);
  EXPECT_EQ(merged.back(), 200);
}

// Two readings 0.2 s apart both fail to merge, but the second reuses the rows of the first ASUS
// query. The helper's "cpu fan" at 0 rpm gives way to the ASUS row, which follows the remaining
// fan.
TEST(SensorBridgeHelper, AFailingVendorMergeFallsBackToTheAsusFans) {
  FakeHelper h;
  const std::string reading =
      R"(out {"fans": [{"name": "cpu fan", "rpm": 0}, {"name": "System Fan", "rpm": 900}]})";
  h.plan(reading + "\nsleep 0.2\n" + reading + "\nhang\n");
  BridgeConfig c = quick_config(h);
  std::atomic<int> merges{0}, queries{0};
  // The return type is spelled out because a body that only throws would be deduced as void.
  c.vendor_merge = [&](const SensorPayload&) -> SensorPayload {
    ++merges;
    throw std::runtime_error("probe failed");
  };
  c.asus_fans = [&] {
    ++queries;
    return std::vector<SensorRow>{SensorRow{.name = "CPU Fan",
                                            .value = 3800.0,
                                            .rpm = 3800.0,
                                            .hardware = "ASUS Embedded Controller (WMI)",
                                            .source = "ASUS System Control Interface"}};
  };
  LibreSensorBridge bridge(c);
  ASSERT_TRUE(wait_until([&] { return merges >= 2; }));
  ASSERT_TRUE(wait_until([&] { return bridge.snapshot().fans.size() == 2; }));
  const auto fans = bridge.snapshot().fans;
  EXPECT_EQ(fans[0].name, "System Fan");
  EXPECT_EQ(fans[1].name, "CPU Fan");
  EXPECT_EQ(fans[1].rpm, 3800);
  EXPECT_EQ(queries, 1);  // at most one query per 3 s
}

// The helper ignores the request to end, so close() succeeds only by way of the kill after the
// terminate wait.
TEST(SensorBridgeHelper, ClosingEndsAHelperThatIgnoresTheRequestToEnd) {
  FakeHelper h;
  h.plan("ignore-term\n" + std::string(kReading) + "\nhang\n");
  LibreSensorBridge bridge(quick_config(h));
  // The plan prints the reading after ignore-term, so once it is seen the request to end is
  // already being ignored.
  ASSERT_TRUE(wait_until([&] { return bridge.snapshot().available; }));
  const long pid = h.starts().at(0);
  // Shows that the process was alive, so its absence below is the work of close().
  EXPECT_FALSE(process_gone(pid));
  EXPECT_TRUE(bridge.close());
  EXPECT_TRUE(process_gone(pid));
}

// A failed start takes the back-off path too; the 30 s wait keeps its text in place for the check.
TEST(SensorBridgeHelper, AHelperThatCannotStartReportsWhy) {
  BridgeConfig c = quick_config();
  c.helper_path = "/nonexistent/sensor_helper/SensorHelper";
  c.timing.first_backoff_s = 30;
  BackoffLog log;
  c.on_backoff = log.fn();
  LibreSensorBridge bridge(c);
  ASSERT_TRUE(wait_until([&] { return !log.get().empty(); }));
  const auto error = bridge.snapshot().error.value_or("");
  // Only the beginning is compared, since the reason after the path comes from the system.
  EXPECT_TRUE(error.starts_with("não foi possível iniciar /nonexistent/sensor_helper/")) << error;
}

// No polling here: the text has to be set as soon as the constructor returns.
TEST(SensorBridge, NeitherProgramFound) {
  LibreSensorBridge bridge(quick_config());
  const auto s = bridge.snapshot();
  EXPECT_FALSE(s.available);
  EXPECT_EQ(s.error, bridge_text::kNotFound);
  EXPECT_TRUE(bridge.close());
}

// ---- the fallback monitor ---------------------------------------------------------------------

// A stand-in monitor program that notes its start and then runs for the given time.
fs::path write_monitor(const orvo::testing::TempDir& dir, const std::string& run_for) {
  // The marker has a relative path and lands in dir because a child runs in its program's own
  // folder. With exec the sleep takes over the script's process, so ending that process leaves no
  // sleep behind.
  return orvo::testing::write_script(dir / "LibreHardwareMonitor",
                                     "touch started\nexec sleep " + run_for + "\n");
}

// The monitor is queried before it is launched, and an answer means a copy already runs. The
// source then lacks the "(embutido)" mark that readings from a monitor the bridge started carry.
TEST(SensorBridgeMonitor, AnInstanceAlreadyRunningIsReadWithoutStartingAnother) {
  orvo::testing::TempDir dir;
  BridgeConfig c = quick_config();
  c.monitor_path = write_monitor(dir, "100");
  std::atomic<int> queries{0};
  c.query_monitor = [&] {
    ++queries;
    return *common::parse_json(
        R"({"available": true, "source_namespace": "root/LibreHardwareMonitor",
        "cpu_package_temperature_c": 61, "fans": [{"name": "CPU Fan", "rpm": 1100}]})");
  };
  std::atomic<int> merges{0};
  c.vendor_merge = [&](const SensorPayload& p) {
    ++merges;
    return p;
  };
  LibreSensorBridge bridge(c);
  ASSERT_TRUE(wait_until([&] { return queries >= 3; }));
  const auto s = bridge.snapshot();
  EXPECT_TRUE(s.available);
  EXPECT_EQ(s.source, "LibreHardwareMonitor");
  EXPECT_EQ(s.cpu_package_temperature_c, 61);
  EXPECT_FALSE(fs::exists(dir / "started"));
  EXPECT_EQ(merges, 0);  // its answers are stored as they come
  EXPECT_TRUE(bridge.close());
}

// The helper fails, the first query finds no running monitor, and the bridge starts one whose
// later answers are used. Its values are checked like the helper's: 130 °C and 1500 W are dropped,
// the core maximum does not stand in for the package, and the text "12,5" is read as 12.5.
TEST(SensorBridgeMonitor, AfterAFailedHelperTheMonitorIsStartedAndItsReadingsChecked) {
  FakeHelper h;
  h.plan("exit 2\n");
  orvo::testing::TempDir dir;
  BridgeConfig c = quick_config(h);
  c.monitor_path = write_monitor(dir, "100");
  c.timing.first_backoff_s = 30;
  std::atomic<int> queries{0};
  c.query_monitor = [&] {
    // Not there before the program starts.
    if (++queries < 2) return common::Json::object();
    return *common::parse_json(R"({"available": true, "cpu_package_temperature_c": 130,
        "cpu_max_core_temperature_c": 65, "cpu_package_power_w": 1500, "gpu_load_percent": "12,5"})");
  };
  LibreSensorBridge bridge(c);
  ASSERT_TRUE(wait_until([&] { return bridge.snapshot().available; }));
  const auto s = bridge.snapshot();
  // The monitor program marks its start itself, a moment after it was started.
  EXPECT_TRUE(wait_until([&] { return fs::exists(dir / "started"); }));
  EXPECT_EQ(s.source, "LibreHardwareMonitor (embutido)");
  EXPECT_EQ(s.cpu_package_temperature_c, std::nullopt);
  EXPECT_EQ(s.cpu_max_core_temperature_c, 65);
  EXPECT_EQ(s.cpu_package_power_w, std::nullopt);
  EXPECT_EQ(s.gpu_load_percent, 12.5);
}

// The program lives 1.5 s and never yields a reading. The missing-temperature text must appear
// within that time, so the monitor's grace period has to be shorter here than its 12 s default.
TEST(SensorBridgeMonitor, AStartedMonitorWithoutReadingsAndThenItsEnd) {
  orvo::testing::TempDir dir;
  BridgeConfig c = quick_config();
  c.monitor_path = write_monitor(dir, "1.5");
  // Holds the supervisor in its wait, so the text about the monitor's end stays up long enough to
  // be seen.
  c.timing.first_backoff_s = 30;
  c.query_monitor = [] { return common::Json::object(); };
  LibreSensorBridge bridge(c);
  ASSERT_TRUE(
      wait_until([&] { return bridge.snapshot().error == bridge_text::kMonitorNoTemperature; }));
  EXPECT_TRUE(fs::exists(dir / "started"));
  ASSERT_TRUE(wait_until([&] { return bridge.snapshot().error == bridge_text::kMonitorEnded; }));
  EXPECT_TRUE(bridge.close());
}

}  // namespace
}  // namespace orvo::sensors
