// The journal in a folder of a user without rights while the program runs as root: what the user
// leaves at the journal's file names, before a session or during one, is never written through.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/process.h"
#include "runtime/blackbox.h"
#include "testing/nobody.h"
#include "testing/test_util.h"

namespace orvo::runtime {
namespace {
namespace fs = std::filesystem;
using testing::NobodysFolder;
using testing::slurp;

class JournalInAUsersFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto why = NobodysFolder::why_not(); !why.empty()) GTEST_SKIP() << why;
  }

  testing::ScopedEnv dir_env_{std::string(BLACKBOX_DIR_ENV), std::nullopt};
  testing::ScopedEnv local_env_{std::string(ALLOW_LOCAL_BLACKBOX_ENV), std::nullopt};
};

TEST_F(JournalInAUsersFolder, LinkOrOtherFilePutInDuringTheSessionIsRefusedAndReported) {
  const struct {
    const char* swap;
    bool live_left_aside;  // the session's lines were moved to LIVE.old
  } cases[] = {
      {"rm LIVE.txt HEARTBEAT.txt session.json && ln -s ../root-only.txt LIVE.txt && "
       "ln -s ../root-only.txt HEARTBEAT.txt && ln -s ../root-only.txt session.json",
       false},
      {"mv LIVE.txt LIVE.old && : > LIVE.txt", true},
  };
  for (const auto& c : cases) {
    NobodysFolder folder;
    const auto live = folder.dir() / "LIVE.txt";
    Blackbox journal({folder.dir()});
    journal.start_session("CPU", "Orvo Vantrex 1.1.76");
    journal.log("antes");
    ASSERT_EQ(journal.last_error(), "");
    const auto r = folder.act(c.swap);
    ASSERT_TRUE(r.ok()) << c.swap << ": " << r.error << r.err;

    journal.log("depois");
    const auto refused = journal.last_error();
    EXPECT_TRUE(refused.starts_with(live.string() + ": recusado")) << refused;
    journal.heartbeat("batida");
    journal.end_session("PASS");
    if (c.live_left_aside) {
      EXPECT_TRUE(slurp(folder.dir() / "LIVE.old").ends_with("  antes\n"));
      EXPECT_EQ(slurp(live), "");
    }
    // A worker started now writes nothing through the link either.
    const auto w = platform::run_process({ORVO_BLACKBOX_CHILD, "worker", "linha", "2"});
    EXPECT_TRUE(w.ok()) << w.error;
    EXPECT_TRUE(folder.root_only_untouched()) << c.swap;
    // The files that are replaced whole are replaced, links and all.
    for (const char* name : {"HEARTBEAT.txt", "session.json"}) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder.dir() / name))) << name;
    }
    EXPECT_NE(slurp(folder.dir() / "session.json").find("CLEAN_EXIT"), std::string::npos);
  }
}

TEST_F(JournalInAUsersFolder, WhatIsLeftAtLiveBeforeTheSessionIsSetAside) {
  for (const char* plant : {"ln -s ../root-only.txt LIVE.txt", "ln -s ../made-by-root.txt LIVE.txt",
                            "mkdir LIVE.txt", "mkfifo LIVE.txt"}) {
    NobodysFolder folder;
    const auto r = folder.act(plant);
    ASSERT_TRUE(r.ok()) << plant << ": " << r.error << r.err;
    Blackbox journal({folder.dir()});
    journal.start_session("RAM", "Orvo Vantrex 1.1.76");
    journal.log("linha");
    EXPECT_EQ(journal.last_error(), "") << plant;
    const auto live = folder.dir() / "LIVE.txt";
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(live))) << plant;
    EXPECT_TRUE(slurp(live).ends_with("  linha\n")) << plant;
    EXPECT_TRUE(folder.root_only_untouched()) << plant;
    EXPECT_FALSE(fs::exists(folder.root_only_file().parent_path() / "made-by-root.txt"));
    const auto info = journal.check_unclean_shutdown();
    ASSERT_TRUE(info) << plant;
    EXPECT_EQ(info->tail.size(), 7u) << plant;
  }
}

TEST_F(JournalInAUsersFolder, TheUncleanExitShowsNothingOfAFilePlantedAsALink) {
  NobodysFolder folder;
  {
    Blackbox journal({folder.dir()});
    journal.start_session("CPU", "Orvo Vantrex 1.1.76");
    journal.log("antes do travamento");
    journal.heartbeat("batida");
  }  // no end: the session ended uncleanly
  const auto r = folder.act(
      "rm LIVE.txt HEARTBEAT.txt && ln -s ../root-only.txt LIVE.txt && "
      "ln -s ../root-only.txt HEARTBEAT.txt");
  ASSERT_TRUE(r.ok()) << r.error << r.err;

  const auto info = Blackbox({folder.dir()}).check_unclean_shutdown();
  ASSERT_TRUE(info) << "the session is still reported";
  EXPECT_EQ(info->tail, std::vector<std::string>{}) << "nothing of the root-only file";
  EXPECT_EQ(info->heartbeat, "");
}

}  // namespace
}  // namespace orvo::runtime
