#include "inventory/nvidia_smi.h"

#include <gtest/gtest.h>

#include "testing/companion_places.h"
#include "testing/fake_nvidia_smi_tables.h"
#include "testing/test_util.h"

namespace orvo::inventory {
namespace {

using namespace std::chrono_literals;
using orvo::testing::FakeSmi;
using testing::TempDir;
using Rows = std::vector<std::vector<std::string>>;

constexpr SmiOptions kDespiteExit{.answer_despite_exit_code = true};
// Long enough for a loaded machine; a hanging tool costs this once per case.
constexpr std::chrono::milliseconds kTimeout = 2s;

TEST(NvidiaSmi, OneRunAnswersRefusesOrGivesNoAnswer) {
  struct Case {
    const char* what;
    const char* script;  // the tool's stand-in
    SmiOptions options;
    SmiOutcome outcome;
    Rows rows;
  };
  constexpr auto kAnswered = SmiOutcome::answered;
  constexpr auto kRefused = SmiOutcome::refused;
  const Case cases[] = {
      {"every GPU's line, cells trimmed",
       "echo ' A100 , 7 '; echo 'B200, 9'",
       {},
       kAnswered,
       {{"A100", "7"}, {"B200", "9"}}},
      {"blank lines around the table",
       "printf '\\n\\n  A100, 7\\n\\n'",
       {},
       kAnswered,
       {{"A100", "7"}}},
      {"a comma inside a quoted cell",
       "echo '\"Quadro RTX 6000, Ada\", 7'",
       {},
       kAnswered,
       {{"Quadro RTX 6000, Ada", "7"}}},
      {"the arguments, with the GPU's index",
       "printf '\"%s\"\\n' \"$*\"",
       {.id = 1},
       kAnswered,
       {{"--id=1 --query-gpu=name,utilization.gpu --format=csv,noheader,nounits"}}},
      {"UTF-8 with a byte-order mark",
       "printf '\\357\\273\\277GeForce \\303\\251t\\303\\251, 5\\n'",
       {},
       kAnswered,
       {{"GeForce été", "5"}}},
      {"bytes of the Windows code page",
       "printf 'GeForce \\351t\\351 \\222, 5\\n'",
       {},
       kAnswered,
       {{"GeForce été ’", "5"}}},
      {"an answer, then an error code", "echo 'A100, 7'; exit 3", {}, kRefused, {}},
      {"the same, answering despite the exit code",
       "echo 'A100, 7'; exit 3",
       kDespiteExit,
       kAnswered,
       {{"A100", "7"}}},
      {"an error code and nothing on the output",
       "echo 'A100, 7' >&2; exit 4",
       kDespiteExit,
       kRefused,
       {}},
      {"a blank output", "echo '   '", {}, kRefused, {}},
      {"a refused field",
       "echo 'Field \"x\" is not a valid field to query.'; exit 2",
       kDespiteExit,
       kRefused,
       {}},
      // Curly quotes, as an ANSI console may print them, leave a well-formed one-cell record:
      // only the wording tells the refusal apart.
      {"a refused field in curly quotes",
       "printf 'Field \\223x\\224 is not a valid field to query.\\n'; exit 2",
       kDespiteExit,
       kRefused,
       {}},
      {"an invalid field", "echo 'Invalid field name'", {}, kRefused, {}},
      {"an unknown field", "echo 'unknown field'", {}, kRefused, {}},
      {"an error line naming the tool",
       "echo 'nvidia-smi: error while loading shared libraries'",
       {},
       kRefused,
       {}},
      {"a line that is not a CSV record", "echo '\"A100, 7'", {}, kRefused, {}},
      {"a later line that is not a CSV record",
       "echo 'A100, 7'; echo 'B\"200, 9'",
       {},
       kRefused,
       {}},
      {"a tool that hangs", "sleep 5; echo 'A100, 7'", {}, SmiOutcome::no_answer, {}},
      // A card that is gone is a failure of its own, never a one-cell row.
      {"the only card lost its handle",
       "echo 'Unable to determine the device handle for GPU 0000:0B:00.0: Unknown Error'; "
       "exit 255",
       kDespiteExit,
       SmiOutcome::gpu_failed,
       {}},
      {"a lost card beside one that answers",
       "echo 'A100, 7'; "
       "echo 'Unable to determine the device handle for GPU 0000:02:00.0: GPU is lost.'; exit 15",
       kDespiteExit,
       kAnswered,
       {{"A100", "7"}}},
      {"the same, the exit code refusing the table",
       "echo 'A100, 7'; "
       "echo 'Unable to determine the device handle for GPU 0000:02:00.0: GPU is lost.'; exit 15",
       {},
       SmiOutcome::gpu_failed,
       {}},
  };
  TempDir dir;
  testing::PathPrepend path(dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::write_script(dir / "nvidia-smi", c.script);
    const auto exe = nvidia_smi_path();
    ASSERT_EQ(exe, dir / "nvidia-smi");
    const auto reply = nvidia_smi_query(*exe, "name,utilization.gpu", kTimeout, c.options);
    EXPECT_EQ(reply.outcome, c.outcome);
    EXPECT_EQ(reply.rows, c.rows);
    EXPECT_EQ(reply.gpu_failures.size(),
              std::string_view(c.script).find("device handle") != std::string_view::npos ? 1u : 0u);
  }
  const auto missing = nvidia_smi_query(dir / "missing", "name", kTimeout);
  EXPECT_EQ(missing.outcome, SmiOutcome::no_answer);
}

TEST(NvidiaSmi, ListingOfEveryGpuOrOfOne) {
  FakeSmi smi("two_gpus_load.csv");
  const auto exe = nvidia_smi_path();
  ASSERT_TRUE(exe);
  const Rows both = {{"0", "NVIDIA GeForce RTX 2080 SUPER", "00000000:0C:00.0"},
                     {"1", "NVIDIA GeForce RTX 4080 SUPER", "00000000:01:00.0"}};
  EXPECT_EQ(nvidia_smi_query(*exe, "index,name,pci.bus_id", kTimeout).rows, both);
  EXPECT_EQ(nvidia_smi_query(*exe, "index,name,pci.bus_id", kTimeout, {.id = 1}).rows,
            Rows{both[1]});

  // The tool's answer when the kernel driver is not loaded is a refusal by its exit code.
  smi.driver_down();
  EXPECT_EQ(nvidia_smi_query(*exe, "index,name,pci.bus_id", kTimeout).outcome, SmiOutcome::refused);
}

TEST(NvidiaSmi, GroupsAreAskedUntilOneAnswersOrTheToolStopsAnswering) {
  const std::string both = "clocks.current.graphics,clocks.current.memory";
  const std::string old_both = "clocks.gr,clocks.mem";
  struct Case {
    const char* what;
    std::vector<std::string> refused;
    std::string hang;
    SmiOutcome outcome;
    std::vector<std::string> queries;
  };
  const Case cases[] = {
      {"the first group", {}, "", SmiOutcome::answered, {both}},
      {"a later group",
       {"clocks.current.memory", "clocks.mem"},
       "",
       SmiOutcome::answered,
       {both, old_both, "clocks.current.graphics"}},
      {"every group refused",
       {"clocks.current.graphics", "clocks.gr"},
       "",
       SmiOutcome::refused,
       {both, old_both, "clocks.current.graphics", "clocks.gr"}},
      {"a group that hangs ends the walk",
       {"clocks.current.memory"},
       old_both,
       SmiOutcome::no_answer,
       {both, old_both}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSmi smi;
    smi.reject(c.refused);
    if (!c.hang.empty()) smi.hang(c.hang);
    const auto reply = nvidia_smi_query_first(*nvidia_smi_path(), kSmiClockGroups, kTimeout);
    EXPECT_EQ(reply.outcome, c.outcome);
    EXPECT_EQ(smi.queries(), c.queries);
    if (reply.answered()) {
      EXPECT_EQ(reply.rows.front().front(), "2055");
    }
  }
}

TEST(NvidiaSmi, CsvRecords) {
  using Cells = std::vector<std::string>;
  const std::pair<const char*, std::optional<Cells>> cases[] = {
      {"a, b ,c", Cells{"a", "b", "c"}},
      {"\"Quadro, RTX\", 5", Cells{"Quadro, RTX", "5"}},
      {" \"say \"\"hi\"\"\" ,x", Cells{"say \"hi\"", "x"}},
      {"", Cells{""}},
      {"a,", Cells{"a", ""}},
      {"Field \"pstate\" is not a valid field to query.", std::nullopt},
      {"\"unterminated, 5", std::nullopt},
      {"\"x\"y, 5", std::nullopt},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(detail::parse_csv_record(line), want) << line;
}

// The tool answers as root, so an elevated process starts only a copy no user can replace.
TEST(NvidiaSmi, AnElevatedProcessTakesOnlyASystemCopy) {
  if (!testing::may_set_owners()) GTEST_SKIP() << "needs root to set owners";
  const testing::CompanionPlaces places;
  const auto planted = testing::CompanionPlaces::program(places.world_writable() / "nvidia-smi");
  const auto system = testing::CompanionPlaces::program(places.system() / "nvidia-smi");
  const std::string both = places.world_writable().string() + ":" + places.system().string();
  struct Case {
    bool elevated;
    std::string path_var;
    std::optional<std::filesystem::path> chosen;
    std::size_t passed_over;
  };
  const Case cases[] = {
      {false, both, planted, 0},
      {true, both, system, 1},
      {true, places.world_writable().string(), std::nullopt, 1},
  };
  testing::ScopedEnv program_files("ProgramFiles", places.root().string());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path_var + (c.elevated ? " elevated" : ""));
    testing::ScopedEnv path("PATH", c.path_var);
    std::vector<std::string> lines;
    EXPECT_EQ(nvidia_smi_path(testing::companion_policy(c.elevated, &lines)), c.chosen);
    EXPECT_EQ(lines.size(), c.passed_over);
  }
}

}  // namespace
}  // namespace orvo::inventory
