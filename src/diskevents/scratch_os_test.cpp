#include "diskevents/scratch_os.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/test_util.h"

namespace orvo::diskevents::scratch_os {
namespace {

// A scratch file is claimed by making it: a second claim of the same name, or a name someone
// else made first, must fail.
TEST(ScratchOs, CreateNewFileClaimsANameOnce) {
  orvo::testing::TempDir dir;
  const std::filesystem::path path = dir.path() / "orvo_scratch.bin";
  EXPECT_TRUE(create_new_file(path));
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  EXPECT_FALSE(create_new_file(path));
  orvo::testing::write_text(dir.path() / "other.bin", "x");
  EXPECT_FALSE(create_new_file(dir.path() / "other.bin"));
  EXPECT_EQ(orvo::testing::slurp(dir.path() / "other.bin"), "x");
}

}  // namespace
}  // namespace orvo::diskevents::scratch_os
