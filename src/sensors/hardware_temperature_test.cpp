// The CPU temperature chain's Windows queries through a fake runner, and its cache.
#include <gtest/gtest.h>

#include <deque>

#include "common/clock.h"
#include "sensors/hardware.h"
#include "testing/test_util.h"

namespace orvo::sensors {
namespace {

using detail::CpuTemperatureChain;
using detail::TemperatureReading;

// Answers each PowerShell run with the next of its outputs, and notes which query it was.
struct FakePowerShell {
  std::deque<platform::RunResult> answers;
  std::vector<std::string> asked;  // "libre" or "acpi"

  void answer(std::string out, std::string err = "") {
    platform::RunResult r;
    r.status = platform::RunResult::Status::exited;
    r.exit_code = 0;
    r.out = std::move(out);
    r.err = std::move(err);
    answers.push_back(std::move(r));
  }
  void fail(platform::RunResult::Status status) {
    platform::RunResult r;
    r.status = status;
    answers.push_back(std::move(r));
  }
  platform::Runner runner() {
    return [this](const std::vector<std::string>& argv, const platform::RunOptions& opts) {
      EXPECT_EQ(opts.timeout, std::chrono::milliseconds(3000));
      const std::string& script = argv.back();
      asked.push_back(script == detail::libre_temperature_script()  ? "libre"
                      : script == detail::acpi_temperature_script() ? "acpi"
                                                                    : "other");
      if (answers.empty()) {
        ADD_FAILURE() << "an unexpected query";
        return platform::RunResult{};
      }
      auto r = answers.front();
      answers.pop_front();
      return r;
    };
  }
};

TEST(CpuTemperatureChain, TheQueriesInOrderAndTheirLabels) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> outputs;  // stdout, stderr per run
    std::vector<std::string> asked;
    TemperatureReading expected;
  };
  const Case cases[] = {
      {"the monitor's answer with a decimal comma",
       {{"45,5\r\n", ""}},
       {"libre"},
       {45.5, "LibreHardwareMonitor"}},
      {"the first line within 10..120",
       {{"9\r\n130\r\n50\r\n61\r\n", ""}},
       {"libre"},
       {50.0, "LibreHardwareMonitor"}},
      {"no monitor: the highest thermal zone within 20..110",
       {{"", ""}, {"15\r\n30,5\r\n47.2\r\n115\r\n", ""}},
       {"libre", "acpi"},
       {47.2, "ACPI"}},
      {"an answer on the error stream counts",
       {{"", "x"}, {"", "41"}},
       {"libre", "acpi"},
       {41.0, "ACPI"}},
      {"neither", {{"", ""}, {"Get-CimInstance : acesso negado", ""}}, {"libre", "acpi"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePowerShell ps;
    for (const auto& [out, err] : c.outputs) ps.answer(out, err);
    CpuTemperatureChain chain({std::nullopt, true, ps.runner(), common::steady_seconds});
    EXPECT_EQ(chain.read(), c.expected);
    EXPECT_EQ(ps.asked, c.asked);
  }
}

TEST(CpuTemperatureChain, ATimeOutOrAStartFailureIsNoAnswer) {
  FakePowerShell ps;
  ps.fail(platform::RunResult::Status::timed_out);
  ps.fail(platform::RunResult::Status::could_not_start);
  CpuTemperatureChain chain({std::nullopt, true, ps.runner(), common::steady_seconds});
  EXPECT_EQ(chain.read(), TemperatureReading{});
  EXPECT_EQ(ps.asked, (std::vector<std::string>{"libre", "acpi"}));
}

TEST(CpuTemperatureChain, AnAnswerIsKept4SecondsAndNoAnswer20) {
  common::FakeClock clock;
  FakePowerShell ps;
  CpuTemperatureChain chain({std::nullopt, true, ps.runner(), clock.fn()});

  ps.answer("52\r\n");
  EXPECT_EQ(chain.read(), (TemperatureReading{52.0, "LibreHardwareMonitor"}));
  clock.advance(3.9);
  EXPECT_EQ(chain.read(), (TemperatureReading{52.0, "LibreHardwareMonitor"}));
  EXPECT_EQ(ps.asked.size(), 1u);

  clock.advance(0.1);  // 4 s after the query began
  ps.answer("");
  ps.answer("");
  EXPECT_EQ(chain.read(), TemperatureReading{});
  EXPECT_EQ(ps.asked.size(), 3u);
  clock.advance(19.9);
  EXPECT_EQ(chain.read(), TemperatureReading{});
  EXPECT_EQ(ps.asked.size(), 3u);

  clock.advance(0.1);
  ps.answer("48\r\n");
  EXPECT_EQ(chain.read(), (TemperatureReading{48.0, "LibreHardwareMonitor"}));
  EXPECT_EQ(ps.asked.size(), 4u);
}

TEST(CpuTemperatureChain, TheSensorChipsComeFirstAndAreReadEveryTime) {
  orvo::testing::TempDir t;
  orvo::testing::write_text(t / "hwmon0/name", "k10temp\n");
  orvo::testing::write_text(t / "hwmon0/temp1_input", "63500\n");
  common::FakeClock clock;
  FakePowerShell ps;
  CpuTemperatureChain chain({t.path(), true, ps.runner(), clock.fn()});
  EXPECT_EQ(chain.read(), (TemperatureReading{63.5, "Linux hwmon"}));
  orvo::testing::write_text(t / "hwmon0/temp1_input", "64000\n");
  EXPECT_EQ(chain.read(), (TemperatureReading{64.0, "Linux hwmon"}));
  EXPECT_TRUE(ps.asked.empty());

  // Without a chip reading the queries run, and their answer is kept.
  std::filesystem::remove(t / "hwmon0/temp1_input");
  ps.answer("");
  ps.answer("44\r\n");
  EXPECT_EQ(chain.read(), (TemperatureReading{44.0, "ACPI"}));
  EXPECT_EQ(chain.read(), (TemperatureReading{44.0, "ACPI"}));
  EXPECT_EQ(ps.asked.size(), 2u);
}

TEST(CpuTemperatureChain, WithoutWindowsQueriesThereIsNothingToAsk) {
  FakePowerShell ps;
  CpuTemperatureChain chain({std::nullopt, false, ps.runner(), common::steady_seconds});
  EXPECT_EQ(chain.read(), TemperatureReading{});
  EXPECT_TRUE(ps.asked.empty());
}

}  // namespace
}  // namespace orvo::sensors
