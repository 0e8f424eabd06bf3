/*
 * Runs against a temporary folder on disk: creating a file must refuse a name already taken, a
 * link included, and the plain reads must honour their size limit and reject what is not a regular
 * file. Each test builds its own TempDir, so nothing passes from one to the next.
 */
#include "delivery/plain_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "testing/test_util.h"

namespace orvo::delivery {
namespace {

namespace fs = std::filesystem;
using orvo::testing::slurp;
using orvo::testing::TempDir;
using orvo::testing::write_text;

// The name holds a non-ASCII character: on Windows the file must be made by its wide name.
TEST(CreateNewFile, MakesANewFileAndRefusesOneThatExists) {
  TempDir dir;
  const fs::path path = dir.path() / fs::path(u8"pacote-ção.zip");
  std::FILE* f = create_new_file(path);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite("abc", 1, 3, f), 3u);
  ASSERT_EQ(std::fclose(f), 0);
  EXPECT_EQ(slurp(path), "abc");
  // The name is taken now, so the second call gives null, and the reread shows that the refusal
  // did not truncate the file.
  EXPECT_EQ(create_new_file(path), nullptr);
  EXPECT_EQ(slurp(path), "abc");
}

TEST(CreateNewFile, NeverWritesThroughALinkAtTheName) {
  TempDir dir;
  const fs::path target = dir.path() / "alvo.txt";
  write_text(target, "original");
  std::error_code ec;
  fs::create_symlink(target, dir.path() / "link", ec);
  // Some systems refuse to create symbolic links; the test skips there rather than fail.
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  EXPECT_EQ(create_new_file(dir.path() / "link"), nullptr);
  EXPECT_EQ(slurp(target), "original");
}

TEST(ReadPlainFile, ReadsARegularFileUpToItsLimitOnly) {
  TempDir dir;
  write_text(dir.path() / "a.txt", "12345");
  // The text is 5 bytes long: a limit of 5 returns it whole, a limit of 4 returns no value rather
  // than a shortened text.
  EXPECT_EQ(read_plain_file(dir.path() / "a.txt", 5), "12345");
  EXPECT_EQ(read_plain_file(dir.path() / "a.txt", 4), std::nullopt);
  EXPECT_EQ(read_plain_file(dir.path() / "nada.txt", 5), std::nullopt);
  EXPECT_EQ(read_plain_file(dir.path(), 5), std::nullopt);
  EXPECT_TRUE(is_plain_dir(dir.path()));
  EXPECT_FALSE(is_plain_dir(dir.path() / "a.txt"));
}

}  // namespace
}  // namespace orvo::delivery
