#include "platform/file_append.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"
#include "testing/nobody.h"
#include "testing/test_util.h"

namespace orvo::platform {
namespace {
namespace fs = std::filesystem;
using testing::NobodysFolder;
using testing::slurp;

// What a user without rights can leave at the path of a journal in their own folder, for the
// program running as root to write into.
TEST(AppendFile, WritesNothingThroughWhatAUserPlantsAtThePath) {
  if (const auto why = NobodysFolder::why_not(); !why.empty()) GTEST_SKIP() << why;
  const struct {
    const char* plant;  // nullptr: a hard link, see below
    bool read_by_someone;
    std::string_view error;
  } cases[] = {
      {"ln -s ../root-only.txt log.txt", false, detail::kRefusedLink},
      // A dangling link would have the file made where the user cannot make one.
      {"ln -s ../made-by-root.txt log.txt", false, detail::kRefusedLink},
      {"mkfifo log.txt", false, "open: "},  // opening it for writing must not wait for a reader
      {"mkfifo log.txt", true, detail::kRefusedNotPlain},
      {"mkdir log.txt", false, "open: "},
      // The kernel here keeps nobody from linking a file they cannot read; root plants it, as
      // any user can where no such guard stands.
      {nullptr, false, detail::kRefusedManyNames},
  };
  for (const auto& c : cases) {
    const std::string what = c.plant ? c.plant : "hard link";
    NobodysFolder folder;
    const auto log = folder.dir() / "log.txt";
    if (c.plant) {
      const auto r = folder.act(c.plant);
      ASSERT_TRUE(r.ok()) << what << ": " << r.error << r.err;
    } else {
      fs::create_hard_link(folder.root_only_file(), log);
    }
    const int reader = c.read_by_someone ? ::open(log.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    const auto err = append_file(log, "linha\n");
    if (reader >= 0) ::close(reader);
    EXPECT_TRUE(err.starts_with(c.error)) << what << ": " << err;
    EXPECT_TRUE(folder.root_only_untouched()) << what;
    EXPECT_FALSE(fs::exists(folder.root_only_file().parent_path() / "made-by-root.txt"));
  }
}

TEST(JournalFile, RefusesTheFileSwappedBehindItsBack) {
  if (const auto why = NobodysFolder::why_not(); !why.empty()) GTEST_SKIP() << why;
  const struct {
    const char* swap;
    std::string_view error;
    std::optional<std::string> now_at_path;
  } cases[] = {
      {"mv log.txt old.txt && echo do-usuario > log.txt", detail::kRefusedSwapped, "do-usuario\n"},
      {"mv log.txt old.txt && ln -s ../root-only.txt log.txt", detail::kRefusedLink, "root:only\n"},
  };
  for (const auto& c : cases) {
    NobodysFolder folder;
    JournalFile journal(folder.dir() / "log.txt");
    ASSERT_EQ(journal.append("um\n"), "");
    ASSERT_EQ(journal.append("dois\n", true), "");
    const auto r = folder.act(c.swap);
    ASSERT_TRUE(r.ok()) << c.swap << ": " << r.error << r.err;
    EXPECT_TRUE(journal.append("três\n").starts_with(c.error)) << c.swap;
    EXPECT_TRUE(journal.append("quatro\n").starts_with(c.error)) << c.swap;
    EXPECT_TRUE(folder.root_only_untouched()) << c.swap;
    EXPECT_EQ(read_file(journal.path()), c.now_at_path) << c.swap;
    if (fs::exists(folder.dir() / "old.txt")) {
      EXPECT_EQ(slurp(folder.dir() / "old.txt"), "um\ndois\n") << c.swap;
    }
  }
}

// A limit on the size of the files this process writes, with its signal ignored, makes a write
// stop part-way as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    const rlimit lim{bytes, old_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  sighandler_t old_handler_{};
};

TEST(AppendFile, FullDiskLeavesWholeLinesOnly) {
  testing::TempDir dir;
  JournalFile journal(dir / "LIVE.txt");
  std::string kept;
  int refused = 0;
  {
    FileSizeLimit limit(100);
    for (int i = 0; i < 8; ++i) {
      const auto line = "12:00:0" + std::to_string(i) + "  CPU 1: 42%\n";  // 21 bytes
      const auto err = journal.append(line, i % 2 == 1);
      if (err.empty()) {
        kept += line;
      } else {
        ++refused;
        EXPECT_TRUE(err.starts_with("write: ")) << err;
      }
    }
  }
  EXPECT_EQ(kept.size(), 84u);
  EXPECT_EQ(refused, 4);
  EXPECT_EQ(slurp(journal.path()), kept);
  // With room again the next line starts a line of its own.
  EXPECT_EQ(journal.append("12:00:09  fim\n"), "");
  EXPECT_EQ(slurp(journal.path()), kept + "12:00:09  fim\n");
}

}  // namespace
}  // namespace orvo::platform
