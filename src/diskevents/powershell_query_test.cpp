#include <gtest/gtest.h>

#include "diskevents/event_fetcher.h"
#include "diskevents/records/hw_events.h"
#include "testing/fake_process.h"

namespace orvo::diskevents {
namespace {
using testing::exited;

using platform::RunOptions;
using platform::RunResult;

struct Call {
  std::vector<std::string> argv;
  RunOptions opts;
};

platform::Runner fake(RunResult answer, Call* seen) {
  return [answer, seen](const std::vector<std::string>& argv, const RunOptions& o) {
    *seen = {argv, o};
    return answer;
  };
}

TEST(PowerShellEvents, QueriesAndTimeOutsPerFlavor) {
  Call seen;
  RunResult timeout;
  timeout.status = RunResult::Status::timed_out;
  timeout.error = "tempo esgotado";
  const auto start = std::chrono::system_clock::now();

  const auto whea = powershell_event_fetcher<WheaEvent>(fake(timeout, &seen))(start);
  EXPECT_TRUE(whea.ok);  // the WHEA watcher treats any run failure as a quiet, empty cycle
  EXPECT_EQ(seen.argv.front(), "powershell.exe");
  EXPECT_EQ(seen.argv[1], "-NoLogo");
  EXPECT_EQ(seen.opts.timeout, std::chrono::seconds(25));
  EXPECT_NE(seen.argv.back().find("Microsoft-Windows-WHEA-Logger"), std::string::npos);
  EXPECT_NE(seen.argv.back().find("-MaxEvents 80"), std::string::npos);

  const auto gpu = powershell_event_fetcher<GpuWindowsEvent>(fake(timeout, &seen))(start);
  EXPECT_FALSE(gpu.ok);
  EXPECT_EQ(seen.argv.front(), "powershell");
  EXPECT_EQ(seen.opts.timeout, std::chrono::seconds(20));
  EXPECT_NE(seen.argv.back().find("nvlddmkm"), std::string::npos);
  EXPECT_NE(seen.argv.back().find("-MaxEvents 200"), std::string::npos);
}

TEST(PowerShellEvents, DisplayDriverOutputRules) {
  Call seen;
  const auto now = std::chrono::system_clock::now();
  auto run = [&](RunResult r) {
    return powershell_event_fetcher<GpuWindowsEvent>(fake(r, &seen))(now);
  };
  const auto failed = run(exited("", 1, "Get-WinEvent : acesso negado"));
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error, "Get-WinEvent : acesso negado");
  EXPECT_TRUE(run(exited("", 0, "")).ok);
  EXPECT_FALSE(run(exited("{\"events\":[{\"message\":\"\xFF\"}]}")).ok);  // undecodable bytes
  const auto good =
      run(exited("{\"events\":[{\"record_id\":1,\"provider\":\"Display\",\"id\":4101,"
                 "\"message\":\"O driver parou de responder\"}]}"));
  ASSERT_EQ(good.events.size(), 1u);
  EXPECT_EQ(good.events[0].kind, GpuEventKind::tdr);
}

TEST(PowerShellEvents, StartIsWrittenAsLocalTimeWithoutZone) {
  const auto script = event_query_script(EventFlavor::whea, "2026-12-17T08:30:00");
  EXPECT_NE(script.find("ParseExact('2026-12-17T08:30:00', 'yyyy-MM-ddTHH:mm:ss'"),
            std::string::npos);
}

}  // namespace
}  // namespace orvo::diskevents
