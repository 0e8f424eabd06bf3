// The child-process runner's contract, with this test binary as the child program (see
// seam_main_test.cpp), so the same cases run wherever the binary does.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "platform/files.h"
#include "platform/processes.h"
#include "platform/system.h"
#include "testing/test_util.h"

namespace orvo::platform {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> child(std::vector<std::string> args) {
  args.insert(args.begin(), {executable_path().string(), "--orvo-seam-child"});
  return args;
}

// The process id a process wrote to `p` once it is complete (up to 10 s).
std::optional<long> wait_pid_file(const fs::path& p) {
  for (int i = 0; i < 500; ++i) {
    if (const auto text = read_file(p); text && !text->empty() && text->back() == '\n') {
      return std::stol(*text);
    }
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

TEST(Runner, StdoutAndStderrStayApartWithExitCode) {
  const auto r = run_process(child({"print", "out\n", "err\n", "3"}));
  EXPECT_EQ(r.status, RunResult::Status::exited) << r.error;
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_TRUE(r.started());
  EXPECT_FALSE(r.ok());
}

// What a child reads back must be exactly the arguments given, whatever the system does to them
// on the way (Windows joins them into one command line and the child splits it again).
TEST(Runner, ArgumentsArriveExactly) {
  const std::vector<std::string> args = {
      "plain",    "two words", "",     "say \"hi\"",     "C:\\dir\\",    "C:\\my dir\\",
      "a\\\\\"b", "tab\there", "\\\"", "acentuação ção", "trailing\\\\", "%PATH%"};
  std::vector<std::string> argv = {"args"};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto r = run_process(child(argv));
  ASSERT_TRUE(r.ok()) << r.error << r.err;
  std::string want;
  for (const auto& a : args) want += "[" + a + "]\n";
  EXPECT_EQ(r.out, want);
}

TEST(Runner, StdinEnvAndWorkingFolder) {
  testing::TempDir dir;
  RunOptions o;
  o.stdin_data = std::string(200000, 'x');  // larger than a pipe buffer
  const auto in = run_process(child({"stdin"}), o);
  ASSERT_TRUE(in.ok()) << in.error;
  EXPECT_EQ(in.out, "200000\n");

  testing::ScopedEnv inherited("ORVO_T_GONE", "herdado");
  o = {};
  o.env["ORVO_T"] = "valor com espaço";
  o.env["ORVO_T_GONE"] = "";  // unset in the child
  o.cwd = dir.path();
  EXPECT_EQ(run_process(child({"env", "ORVO_T"}), o).out, "valor com espaço\n");
  EXPECT_EQ(run_process(child({"env", "ORVO_T_GONE"}), o).out, "<unset>\n");
  EXPECT_EQ(run_process(child({"cwd"}), o).out, dir.path().string() + "\n");
}

TEST(Runner, MissingProgramCouldNotStart) {
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{"orvo-no-such-program-xyz"}, {"/nonexistent/prog"}, {}}) {
    const auto r = run_process(argv);
    EXPECT_EQ(r.status, RunResult::Status::could_not_start);
    EXPECT_FALSE(r.started());
    EXPECT_FALSE(r.error.empty());
  }
  // A file that is there but is no program: started neither.
  testing::TempDir dir;
  testing::write_text(dir / "not-a-program.exe", "texto");
  const auto r = run_process({(dir / "not-a-program.exe").string()});
  EXPECT_FALSE(r.started()) << r.out << r.err;
  EXPECT_FALSE(r.error.empty());
}

TEST(Runner, ChildHasNoConsoleToShow) {
  const auto r = run_process(child({"console"}));
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.out, "none\n");
}

TEST(Runner, TimeOutEndsTheWholeTree) {
  testing::TempDir dir;
  const auto pidfile = dir / "grandchild.pid";
  RunOptions o;
  o.timeout = 3000ms;
  const auto t0 = std::chrono::steady_clock::now();
  const auto r = run_process(child({"tree", pidfile.string(), "30000"}), o);
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(r.status, RunResult::Status::timed_out);
  EXPECT_LT(took, 10s);
  const auto grandchild = wait_pid_file(pidfile);
  ASSERT_TRUE(grandchild);
  EXPECT_TRUE(wait_process_exit(*grandchild, 5.0));
}

}  // namespace
}  // namespace orvo::platform
