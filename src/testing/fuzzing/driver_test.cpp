/*
 * Checks the fuzz driver from two sides. The run tests start a separate program that fails on
 * command, because an abort or a hang inside the test process would take the tests down with it;
 * they judge it by its exit, its output and the files it leaves. The option and corpus tests call
 * parse_options and load_corpus directly, since these report failure through an empty result and a
 * text. Seeds and artifacts live in a TempDir of the running test, so runs do not see each other's
 * files.
 */
#include "testing/fuzzing/driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "testing/test_util.h"

namespace orvo::testing::fuzzing {
namespace {

namespace fs = std::filesystem;

platform::RunResult run_target(const std::vector<std::string>& args) {
  std::vector<std::string> argv{ORVO_FUZZ_FAILING_TARGET};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::RunOptions opts;
  // An outer limit well above the driver's own limit per input, so a driver that does not stop a
  // hang fails the test instead of blocking it.
  opts.timeout = std::chrono::seconds(60);
  return platform::run_process(argv, opts);
}

std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
  return out;
}

TEST(FuzzDriver, RunsEverySeedAndTheChangedInputsThenPasses) {
  TempDir dir;
  write_text(dir / "seeds/a", "uma linha");
  write_text(dir / "seeds/b", "{\"x\": 1}");
  const auto r =
      run_target({"--runs", "300", "--artifacts", dir.path().string(), (dir / "seeds").string()});
  ASSERT_TRUE(r.ok()) << r.err << r.error;
  EXPECT_NE(r.out.find("2 seeds and 300 changed inputs"), std::string::npos) << r.out;
}

// Each way a parser can fail stops the run, names the input and saves it byte for byte.
TEST(FuzzDriver, AFailureSavesTheInputThatCausedIt) {
  struct Case {
    std::string input;
    std::string said;
  };
  // The bytes \x01 and \xff show that an input is saved unchanged even when it is not printable or
  // not valid UTF-8.
  const std::vector<Case> cases = {
      {"x ABORT \x01", "abort"},
      {"x SEGV \xff", "SEGV"},
      {"x THROW", "exception escaped: thrown on purpose"},
      {"x HANG", "no answer within the time limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    TempDir dir;
    write_text(dir / "seeds/fine", "nada");
    write_text(dir / "seeds/zz_bad", c.input);
    // One second keeps the HANG case short; the default would wait ten.
    const auto r = run_target({"--runs", "10", "--timeout", "1", "--artifacts", dir.path().string(),
                               (dir / "seeds").string()});
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    // Inputs count from 0 in name order: "fine" is #0 and passes, "zz_bad" is #1.
    EXPECT_NE(r.err.find("on input #1 "), std::string::npos) << r.err;
    std::vector<fs::path> saved;
    // The artifacts folder also holds the seeds folder, so only names with the crash- prefix
    // count.
    for (const auto& f : files_in(dir.path())) {
      if (f.filename().string().starts_with("crash-")) saved.push_back(f);
    }
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(slurp(saved[0]), c.input);
    EXPECT_NE(r.err.find(saved[0].string()), std::string::npos) << r.err;
  }
}

// A saved input is replayed by naming it, without changed inputs after it.
TEST(FuzzDriver, ReplaysAGivenFileAlone) {
  TempDir dir;
  write_text(dir / "crash-1", "ABORT");
  const auto r =
      run_target({"--runs", "0", "--artifacts", dir.path().string(), (dir / "crash-1").string()});
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.err.find("on input #0 "), std::string::npos) << r.err;
}

TEST(FuzzDriver, RefusesOptionsItCannotRead) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // A -1 must be refused, not wrapped into a huge unsigned count, and 12x must not be read as 12.
  const std::vector<Case> cases = {
      {{"--runs"}, "--runs needs a value"},
      {{"--runs", "-1"}, "--runs takes a whole number"},
      {{"--seed", "12x"}, "--seed takes a whole number"},
      {{"--fast", "1"}, "unknown option --fast"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(parse_options(c.args, error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  std::string error;
  const auto o = parse_options({"--runs", "5", "--seed", "7", "seeds", "one_file"}, error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->runs, 5u);
  EXPECT_EQ(o->seed, 7u);
  EXPECT_EQ(o->inputs, (std::vector<fs::path>{"seeds", "one_file"}));
}

TEST(FuzzDriver, LoadsFoldersInNameOrderAndFailsOnAMissingFile) {
  TempDir dir;
  // Written as b, then a, so the expected order cannot come from the order of creation.
  write_text(dir / "seeds/b", "2");
  write_text(dir / "seeds/a", "1");
  write_text(dir / "seeds/sub/c", "not read: folders are not entered");
  write_text(dir / "single", "3");
  std::string error;
  const auto corpus = load_corpus({dir / "seeds", dir / "single"}, error);
  ASSERT_TRUE(corpus) << error;
  EXPECT_EQ(*corpus, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_FALSE(load_corpus({dir / "missing"}, error));
  EXPECT_NE(error.find("missing"), std::string::npos);
}

}  // namespace
}  // namespace orvo::testing::fuzzing
