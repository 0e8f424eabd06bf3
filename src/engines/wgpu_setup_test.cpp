// The set-up step that installs Dawn's WebGPU library for the tests, run as the real script with
// a stand-in npm first on PATH: in CI a library that cannot be had fails the set-up, on a
// developer's machine it is left out with the reason.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/process.h"
#include "testing/test_util.h"

namespace orvo::engines {
namespace {

namespace fs = std::filesystem;

const fs::path kScript = fs::path(ORVO_TEST_FAKES) / "../../../scripts/setup-webgpu";

TEST(WebGpuSetup, CiFailsWhenDawnsLibraryCannotBeHadAndADeveloperIsToldWhy) {
  struct Case {
    const char* what;
    const char* npm;  // the stand-in npm's body
    bool ci;
    int exit_code;
    const char* says;
  };
  const Case cases[] = {
      {"registry out of reach, CI", "echo 'npm ERR! network' >&2; exit 1", true, 1,
       "CI cannot test WebGPU"},
      {"registry out of reach, developer", "echo 'npm ERR! network' >&2; exit 1", false, 0,
       "could not be installed"},
      // npm says it installed, but the library is not where the tests look for it.
      {"library hidden, CI", "exit 0", true, 1, "npm left no WebGPU library"},
      {"library hidden, developer", "exit 0", false, 0, "will be skipped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const orvo::testing::TempDir tmp;
    orvo::testing::write_script(tmp.path() / "bin/npm", c.npm);
    platform::RunOptions options;
    options.env = {{"PATH", (tmp.path() / "bin").string() + ":/usr/bin:/bin"},
                   {"CI", c.ci ? "true" : ""}};
    const platform::RunResult r = platform::run_process(
        {"/bin/bash", kScript.string(), (tmp.path() / "webgpu").string()}, options);
    ASSERT_EQ(r.status, platform::RunResult::Status::exited) << r.error;
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

TEST(WebGpuSetup, ALibraryInPlaceIsKeptWithoutAskingNpm) {
  const orvo::testing::TempDir tmp;
  orvo::testing::write_script(tmp.path() / "bin/npm",
                              "echo asked > \"$(dirname \"$0\")/asked\"\nexit 1");
  orvo::testing::write_text(
      tmp.path() / "webgpu/node_modules/bun-webgpu-linux-x64/libwebgpu_wrapper.so", "");
  platform::RunOptions options;
  options.env = {{"PATH", (tmp.path() / "bin").string() + ":/usr/bin:/bin"}, {"CI", "true"}};
  const platform::RunResult r = platform::run_process(
      {"/bin/bash", kScript.string(), (tmp.path() / "webgpu").string()}, options);
  EXPECT_TRUE(r.ok()) << r.err;
  EXPECT_FALSE(fs::exists(tmp.path() / "bin/asked"));
}

}  // namespace
}  // namespace orvo::engines
