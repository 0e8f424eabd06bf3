/*
 * Checks appending through its results on disk: order, whole lines under concurrent writers, and
 * refusal of a swapped file. The last test covers set_env by starting a child process and reading
 * what it prints. Errors are compared as texts, where an empty one means success.
 */
#include "platform/file_append.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/system.h"
#include "testing/test_util.h"

namespace orvo::platform {
namespace {
namespace fs = std::filesystem;
using testing::slurp;

TEST(AppendFile, CreatesThenAppendsAtTheEnd) {
  testing::TempDir dir;
  const auto f = dir / "log.txt";
  for (bool durable : {false, true}) {
    EXPECT_EQ(append_file(f, "a\n", durable), "");
  }
  // No line end is added by the call, so the text finishes in "bc".
  EXPECT_EQ(append_file(f, "bc", true), "");
  EXPECT_EQ(read_file(f), "a\na\nbc");
}

TEST(AppendFile, MissingFolderIsAnErrorValue) {
  testing::TempDir dir;
  EXPECT_NE(append_file(dir / "nope" / "log.txt", "x"), "");
}

TEST(AppendFile, LinesOfSeveralWritersNeverTear) {
  testing::TempDir dir;
  const auto f = dir / "log.txt";
  const std::string a(3000, 'a'), b(3000, 'b');
  std::vector<std::thread> writers;
  // The pointer is captured by value because the loop variable changes before the thread may run;
  // the strings themselves outlive the threads, which are joined below.
  for (const std::string* line : {&a, &b}) {
    writers.emplace_back([&, line] {
      for (int i = 0; i < 50; ++i) EXPECT_EQ(append_file(f, *line + "\n"), "");
    });
  }
  for (auto& t : writers) t.join();
  const auto text = slurp(f);
  // Two writers of 50 lines, each 3000 letters and a line end, give 300100 bytes. Stepping by 3001
  // then lands on line starts only if no line was split.
  ASSERT_EQ(text.size(), 100 * 3001u);
  for (std::size_t off = 0; off < text.size(); off += 3001) {
    const auto line = text.substr(off, 3001);
    EXPECT_TRUE(line == a + "\n" || line == b + "\n") << off;
  }
}

TEST(JournalFile, RefusesAFileThatReplacedItsOwn) {
  testing::TempDir dir;
  JournalFile journal(dir / "log.txt");
  ASSERT_EQ(journal.append("um\n"), "");
  // The rename takes the remembered file along to old.txt, so the path now names a file with
  // another identity.
  fs::rename(dir / "log.txt", dir / "old.txt");
  testing::write_text(dir / "log.txt", "outro\n");
  EXPECT_TRUE(journal.append("dois\n").starts_with(detail::kRefusedSwapped));
  EXPECT_EQ(slurp(dir / "log.txt"), "outro\n");
  EXPECT_EQ(slurp(dir / "old.txt"), "um\n");
}

TEST(SetEnv, ChildProcessesInheritTheValue) {
  testing::ScopedEnv guard("ORVO_SET_ENV_PROBE", std::nullopt);
  ASSERT_TRUE(set_env("ORVO_SET_ENV_PROBE", "pasta com espaço"));
  const auto r =
      run_process({executable_path().string(), "--orvo-seam-child", "env", "ORVO_SET_ENV_PROBE"});
  ASSERT_TRUE(r.ok()) << r.error;
  // The space and the non-ASCII letter would show a value altered on its way to the child.
  EXPECT_EQ(r.out, "pasta com espaço\n");
}

}  // namespace
}  // namespace orvo::platform
