#include "platform/files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "testing/nobody.h"
#include "testing/test_util.h"

namespace orvo::platform {
namespace {
namespace fs = std::filesystem;
using testing::NobodysFolder;
using testing::slurp;

// The links a user without rights could leave, in their own folder, at the report's name and at
// the temporary names the writer once used (the target, ".tmp", the process id and a count).
TEST(WriteFileAtomic, LinksPlantedAtTheTargetAndTheOldTemporaryNamesAreNotFollowed) {
  if (const auto why = NobodysFolder::why_not(); !why.empty()) GTEST_SKIP() << why;
  NobodysFolder folder;
  std::string plant = "ln -s ../root-only.txt report.html";
  for (int n = 0; n < 8; ++n) {
    plant += " && ln -s ../root-only.txt report.html.tmp" + std::to_string(::getpid()) + "_" +
             std::to_string(n);
  }
  const auto r = folder.act(plant);
  ASSERT_TRUE(r.ok()) << r.error << r.err;
  const auto report = folder.dir() / "report.html";
  for (int n = 0; n < 8; ++n) ASSERT_EQ(write_file_atomic(report, "<html>"), "");
  EXPECT_TRUE(folder.root_only_untouched());
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(report)));
  EXPECT_EQ(slurp(report), "<html>");
}

// Temporary names nobody can guess leave a user nothing to plant at; should one be taken all the
// same, the writer must pass it over and never write through it.
TEST(WriteFileAtomic, TakenTemporaryNamesArePassedOver) {
  if (const auto why = NobodysFolder::why_not(); !why.empty()) GTEST_SKIP() << why;
  const struct {
    std::vector<std::string> names;  // the suffixes the writer draws, the last one repeated
    bool written;
  } cases[] = {
      {{"a", "b", "c"}, true},  // two taken, the third free
      {{"a"}, false},           // every name taken: the write fails
  };
  for (const auto& c : cases) {
    NobodysFolder folder;
    const auto r = folder.act(
        "echo antigo > report.html && ln -s ../root-only.txt report.html.tmpa && "
        "ln -s ../made-by-root.txt report.html.tmpb");
    ASSERT_TRUE(r.ok()) << r.error << r.err;
    std::size_t drawn = 0;
    const auto next = [&] { return c.names[std::min(drawn++, c.names.size() - 1)]; };
    const auto report = folder.dir() / "report.html";
    const auto err = detail::write_file_atomic(
        report, [](const PieceSink& put) { put("<html>"); }, false, next);
    EXPECT_EQ(err.empty(), c.written) << err;
    EXPECT_EQ(slurp(report), c.written ? "<html>" : "antigo\n");
    EXPECT_TRUE(folder.root_only_untouched());
    EXPECT_FALSE(fs::exists(folder.root_only_file().parent_path() / "made-by-root.txt"));
    // What the user left is theirs and stays as it was.
    EXPECT_TRUE(fs::is_symlink(report.string() + ".tmpa"));
    EXPECT_TRUE(fs::is_symlink(report.string() + ".tmpb"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(report.string() + ".tmpc")));
  }
}

}  // namespace
}  // namespace orvo::platform
