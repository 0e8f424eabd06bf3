#include <gtest/gtest.h>

#include <filesystem>

#include "runtime/portable_assets.h"
#include "testing/test_util.h"

namespace orvo::runtime {
namespace {
namespace fs = std::filesystem;
using testing::write_text;

// A program folder with packaged tools, a resource folder, the per-user tools cache and a
// folder of nobody's: which of their files may be started with administrator rights.
class ElevationTrust : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(app_ / "tools" / "sensor_helper" / sensor_helper_exe(), "helper");
    write_text(app_ / "pawnio" / "PawnIO_setup.exe", "setup-original");
    write_text(res_ / "other.exe", "res");
    write_text(cache_ / "pawnio" / "PawnIO_setup.exe", "setup-original");
    write_text(cache_ / "sensor_helper" / sensor_helper_exe(), "helper");
    write_text(cache_ / "tampered" / "PawnIO_setup.exe", "x");
    write_text(app_ / "tampered" / "PawnIO_setup.exe", "y");  // same size, other bytes
    write_text(cache_ / "orphan.exe", "no original");
    write_text(dir_ / "elsewhere" / "evil.exe", "evil");
    fs::create_symlink(dir_ / "elsewhere" / "evil.exe", app_ / "linked.exe");
    fs::create_directories(app_ / "folder.exe");
    write_text(dir_ / "APP" / "lookalike.exe", "case");
  }

  testing::TempDir dir_;
  fs::path app_ = dir_ / "app", res_ = dir_ / "res", user_ = dir_ / "user" / "OrvoVantrex";
  fs::path cache_ = user_ / "tools";
};

TEST_F(ElevationTrust, OnlyOwnFoldersAndVerifiedCacheCopies) {
  const ToolLocator loc({app_, res_, user_});
  const struct {
    fs::path exe;
    bool trusted;
  } cases[] = {
      {app_ / "tools" / "sensor_helper" / sensor_helper_exe(), true},  // packaged tools folder
      {app_ / "pawnio" / "PawnIO_setup.exe", true},                    // program folder
      {res_ / "other.exe", true},                                      // resource folder
      {cache_ / "pawnio" / "PawnIO_setup.exe", true},          // same bytes as the program's copy
      {cache_ / "sensor_helper" / sensor_helper_exe(), true},  // original under <root>/tools
      {cache_ / "tampered" / "PawnIO_setup.exe", false},       // differs from the original
      {cache_ / "orphan.exe", false},                          // no original to compare with
      {dir_ / "elsewhere" / "evil.exe", false},
      {app_ / "linked.exe", false},  // a link in the program folder to a file outside it
      {app_ / ".." / "elsewhere" / "evil.exe", false},
      {app_ / "missing.exe", false},
      {app_ / "folder.exe", false},
      {dir_ / "APP" / "lookalike.exe", false},  // Linux folders differ by case
  };
  for (const auto& c : cases) {
    EXPECT_EQ(loc.may_run_elevated(c.exe), c.trusted) << c.exe;
  }
}

TEST_F(ElevationTrust, CacheCopyLosesTrustOnceChanged) {
  const ToolLocator loc({app_, std::nullopt, user_});
  const auto copy = cache_ / "pawnio" / "PawnIO_setup.exe";
  ASSERT_TRUE(loc.may_run_elevated(copy));
  write_text(copy, "setup-replaced");
  EXPECT_FALSE(loc.may_run_elevated(copy));
}

}  // namespace
}  // namespace orvo::runtime
