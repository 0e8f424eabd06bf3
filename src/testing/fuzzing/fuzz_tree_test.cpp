/*
 * Writes trees through FuzzTree and reads them back from disk. The contents show how a line is
 * split, while the count of regular files shows that refused lines and earlier inputs left no file
 * behind.
 */
#include "testing/fuzzing/fuzz_tree.h"

#include <gtest/gtest.h>

#include "testing/test_util.h"

namespace orvo::testing::fuzzing {
namespace {

namespace fs = std::filesystem;

int count_files(const fs::path& root) {
  int n = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) n += e.is_regular_file();
  return n;
}

TEST(FuzzTree, WritesEachLineAsAnAttributeFile) {
  FuzzTree tree;
  // Only the first "=" splits a line, so the status keeps its second one and its carriage return.
  tree.write("BAT0/capacity=57\nBAT0/status=Charging=yes\r\nno equals sign\nAC/online=1");
  EXPECT_EQ(slurp(tree.root() / "BAT0/capacity"), "57\n");
  EXPECT_EQ(slurp(tree.root() / "BAT0/status"), "Charging=yes\r\n");
  EXPECT_EQ(slurp(tree.root() / "AC/online"), "1\n");
  EXPECT_EQ(count_files(tree.root()), 3);
  // The next input replaces the whole tree.
  tree.write("hwmon0/name=coretemp");
  EXPECT_EQ(count_files(tree.root()), 1);
}

// Whatever the input says, nothing is written outside the root.
TEST(FuzzTree, SkipsPathsThatWouldLeaveTheRoot) {
  TempDir outside;
  FuzzTree tree;
  const std::string escape = (outside.path() / "x").string();
  // The last two lines mark the depth limit: seven parts are skipped, six are kept. Had the first
  // been written, f would be a folder and the second could not open it.
  tree.write("../x=1\n" + escape + "=1\na/../../x=1\n./x=1\na//x=1\na/=1\n=1\n" +
             "a/b/c/d/e/f/g=too deep\na/b/c/d/e/f=deep enough");
  EXPECT_EQ(count_files(tree.root()), 1);
  EXPECT_EQ(slurp(tree.root() / "a/b/c/d/e/f"), "deep enough\n");
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

TEST(FuzzTree, KeepsAtMostItsFileLimitAndGoesAwayWithTheObject) {
  fs::path root;
  {
    FuzzTree tree;
    root = tree.root();
    std::string text;
    for (int i = 0; i < 100; ++i) text += "f" + std::to_string(i) + "=v\n";
    tree.write(text);
    EXPECT_EQ(count_files(tree.root()), FuzzTree::kMaxFiles);
    // The length 3 keeps the zero byte, which would otherwise end the text after "a".
    tree.write_file("proc/cpuinfo", std::string("a\0b", 3));
    EXPECT_EQ(slurp(tree.root() / "proc/cpuinfo"), std::string("a\0b", 3));
    EXPECT_EQ(count_files(tree.root()), 1);
  }
  EXPECT_FALSE(fs::exists(root));
}

}  // namespace
}  // namespace orvo::testing::fuzzing
