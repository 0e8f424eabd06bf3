#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/files.h"
#include "testing/test_util.h"

namespace orvo::platform {
namespace {
namespace fs = std::filesystem;

TEST(PrivateDir, OnlyItsOwnerCanEnter) {
  testing::TempDir tmp;
  const auto a = make_private_dir(tmp.path(), "orvo_x_");
  const auto b = make_private_dir(tmp.path(), "orvo_x_");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->parent_path(), tmp.path());
  EXPECT_EQ(a->filename().string().rfind("orvo_x_", 0), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(a->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace orvo::platform
