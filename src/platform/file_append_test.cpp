#include "platform/file_append.h"

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"
#include "testing/test_util.h"

namespace orvo::platform {
namespace {

TEST(AppendFile, CreatesThenAppendsAtTheEnd) {
  testing::TempDir dir;
  const auto f = dir / "log.txt";
  for (bool durable : {false, true}) {
    EXPECT_EQ(append_file(f, "a\n", durable), "");
  }
  EXPECT_EQ(append_file(f, "bc", true), "");
  EXPECT_EQ(read_file(f), "a\na\nbc");
}

TEST(AppendFile, MissingFolderIsAnErrorValue) {
  testing::TempDir dir;
  EXPECT_NE(append_file(dir / "nope" / "log.txt", "x"), "");
}

TEST(SetEnv, ChildProcessesInheritTheValue) {
  testing::ScopedEnv guard("ORVO_SET_ENV_PROBE", std::nullopt);
  ASSERT_TRUE(set_env("ORVO_SET_ENV_PROBE", "pasta com espaço"));
  const auto r = run_process({"sh", "-c", "printf %s \"$ORVO_SET_ENV_PROBE\""});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.out, "pasta com espaço");
}

}  // namespace
}  // namespace orvo::platform
