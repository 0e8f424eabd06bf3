#include "runtime/portable_assets.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <thread>

namespace orvo::runtime {
namespace {
namespace fs = std::filesystem;

class PortableAssets : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orvo_assets_XXXXXX";
    root_ = ::mkdtemp(tmpl);
    app_ = root_ / "app";
    user_ = root_ / "user" / "OrvoVantrex";
    fs::create_directories(app_);
  }
  void TearDown() override { fs::remove_all(root_); }

  static void put(const fs::path& p, const std::string& body = "bin") {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << body;
  }
  ToolLocator locator() { return ToolLocator({app_, std::nullopt, user_}); }

  fs::path root_, app_, user_;
};

TEST_F(PortableAssets, PackagedToolsFolderIsUsedAsItIs) {
  put(app_ / "tools" / "sensor_helper" / sensor_helper_exe());
  auto loc = locator();
  EXPECT_EQ(loc.packaged_tools_dir(), app_ / "tools");
  EXPECT_EQ(loc.ensure_tools_cached(), app_ / "tools");
  EXPECT_TRUE(loc.cache_ready());
  EXPECT_FALSE(fs::exists(user_ / "tools"));  // nothing copied, no cache made
}

TEST_F(PortableAssets, ProgramFolderWithOnlySmartctlIsThePackagedFolder) {
  put(app_ / smartctl_exe());
  EXPECT_EQ(locator().packaged_tools_dir(), app_);
}

TEST_F(PortableAssets, NoToolAnywhereGivesTheEmptyCacheWhichIsThenSearched) {
  auto loc = locator();
  EXPECT_EQ(loc.search_roots(), std::vector<fs::path>{app_});
  const auto cache = loc.ensure_tools_cached();
  EXPECT_EQ(cache, user_ / "tools");
  EXPECT_TRUE(fs::is_empty(cache));
  EXPECT_EQ(loc.search_roots(), (std::vector<fs::path>{app_, cache}));
}

TEST_F(PortableAssets, ResourceFolderCandidatesComeAfterTheProgramFolder) {
  const auto res = root_ / "res";
  put(res / "sensor_helper" / sensor_helper_exe());
  ToolLocator loc({app_, res, user_});
  EXPECT_EQ(loc.packaged_tools_dir(), res);
  put(res / "tools" / smartctl_exe());
  EXPECT_EQ(loc.packaged_tools_dir(), res / "tools");
  put(app_ / "_internal" / "tools" / smartctl_exe());
  EXPECT_EQ(loc.packaged_tools_dir(), app_ / "_internal" / "tools");
}

TEST_F(PortableAssets, CopyStepsRefreshOnlyWhatChanged) {
  // Tools reachable only as <root>/tools/... of the last search root (the resource folder's
  // "tools"), so that no candidate counts as a packaged tools folder and the copy steps run.
  const auto res = root_ / "res";
  fs::create_directories(res);
  ToolLocator loc({app_, res, user_});
  put(res / "tools" / "tools" / smartctl_exe(), "smart");
  put(res / "tools" / "tools" / "drivedb.h", "db");
  put(res / "tools" / "tools" / "sensor_helper" / sensor_helper_exe(), "helper-v1");
  ASSERT_EQ(loc.packaged_tools_dir(), std::nullopt);
  const auto cache = loc.ensure_tools_cached();
  EXPECT_EQ(cache, user_ / "tools");
  EXPECT_TRUE(fs::exists(cache / smartctl_exe()));
  EXPECT_TRUE(fs::exists(cache / "drivedb.h"));
  EXPECT_TRUE(fs::exists(cache / "sensor_helper" / sensor_helper_exe()));
  EXPECT_EQ(fs::last_write_time(cache / smartctl_exe()),
            fs::last_write_time(res / "tools" / "tools" / smartctl_exe()));

  // Same size, same whole second: no copy (a marker in the cached file survives).
  put(cache / "sensor_helper" / sensor_helper_exe(), "HELPER-v1");
  fs::last_write_time(
      cache / "sensor_helper" / sensor_helper_exe(),
      fs::last_write_time(res / "tools" / "tools" / "sensor_helper" / sensor_helper_exe()));
  // Ready flag set and helper present: returns at once.
  EXPECT_EQ(loc.ensure_tools_cached(), cache);
  std::ifstream in(cache / "sensor_helper" / sensor_helper_exe());
  std::string body;
  in >> body;
  EXPECT_EQ(body, "HELPER-v1");

  // Cache deleted while the flag is set: the next call copies again.
  fs::remove_all(cache);
  EXPECT_EQ(loc.ensure_tools_cached(), cache);
  EXPECT_TRUE(fs::exists(cache / "sensor_helper" / sensor_helper_exe()));
}

TEST_F(PortableAssets, ConcurrentFirstCallsLeaveACompleteCache) {
  const auto res = root_ / "res";
  ToolLocator loc({app_, res, user_});
  for (int i = 0; i < 50; ++i) {
    put(res / "tools" / "tools" / "sensor_helper" / ("f" + std::to_string(i)),
        std::string(4096, 'x'));
  }
  put(res / "tools" / "tools" / "sensor_helper" / sensor_helper_exe(), "h");
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) ts.emplace_back([&] { loc.ensure_tools_cached(); });
  for (auto& t : ts) t.join();
  int files = 0;
  for (const auto& e : fs::directory_iterator(user_ / "tools" / "sensor_helper"))
    files += e.is_regular_file();
  EXPECT_EQ(files, 51);
}

TEST_F(PortableAssets, SearchRootsDropRepeatsThroughLinksAndCase) {
  fs::create_directory_symlink(app_, root_ / "link");
  ToolLocator loc({app_, root_ / "link", user_});
  const auto roots = loc.search_roots();
  // app, then the resource folder (the same folder through a link) is dropped, its tools kept.
  EXPECT_EQ(roots, (std::vector<fs::path>{app_, root_ / "link" / "tools"}));
  fs::create_directories(root_ / "CASE");
  ToolLocator upper({root_ / "CASE", root_ / "case", user_});
  EXPECT_EQ(upper.search_roots().size(), 2u);  // "case" equals "CASE"; only its tools remain
}

TEST_F(PortableAssets, CacheFolderFailureIsRaised) {
  put(root_ / "user" / "OrvoVantrex", "a file where the folder should be");
  EXPECT_THROW(locator().cache_dir(), fs::filesystem_error);
  EXPECT_THROW(locator().ensure_tools_cached(), fs::filesystem_error);
}

TEST(ProcessLayout, PerUserFolderFollowsLocalAppData) {
  ::setenv("LOCALAPPDATA", "/tmp/lad", 1);
  EXPECT_EQ(process_layout().user_dir, fs::path("/tmp/lad/OrvoVantrex"));
  ::setenv("LOCALAPPDATA", "", 1);
  ::setenv("HOME", "/tmp/home", 1);
  EXPECT_EQ(process_layout().user_dir, fs::path("/tmp/home/AppData/Local/OrvoVantrex"));
  ::unsetenv("LOCALAPPDATA");
  EXPECT_EQ(process_layout().user_dir, fs::path("/tmp/home/AppData/Local/OrvoVantrex"));
  EXPECT_FALSE(process_layout().app_dir.empty());
}

}  // namespace
}  // namespace orvo::runtime
