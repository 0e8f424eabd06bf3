#include "delivery/cert_store.h"

#include <gtest/gtest.h>

#include "testing/test_util.h"

namespace orvo::delivery {
namespace {

using orvo::testing::TempDir;
using orvo::testing::write_text;

TEST(SystemStoreStandIn, ReadsPlainFilesOfEachStoreInNameOrder) {
  TempDir dir;
  write_text(dir / "stores/ROOT/b.der", "root-b");
  write_text(dir / "stores/ROOT/a.cer", "root-a");
  write_text(dir / "stores/CA/x.der", "ca-x");
  write_text(dir / "elsewhere/secret.der", "planted");
  std::filesystem::create_symlink(dir / "elsewhere/secret.der", dir / "stores/ROOT/c.der");
  std::filesystem::create_directories(dir / "stores/ROOT/sub");
  write_text(dir / "stores/ROOT/huge.der", std::string((1 << 20) + 1, 'h'));

  const auto roots = read_system_store(SystemStore::kRoot, dir / "stores");
  ASSERT_TRUE(roots);
  EXPECT_EQ(*roots, (std::vector<std::string>{"root-a", "root-b"}));
  EXPECT_EQ(read_system_store(SystemStore::kCa, dir / "stores"),
            (std::vector<std::string>{"ca-x"}));
}

TEST(SystemStoreStandIn, IsAbsentWithoutAFolderAndEmptyForAMissingStore) {
  TempDir dir;
  EXPECT_FALSE(read_system_store(SystemStore::kRoot, std::nullopt));
  EXPECT_FALSE(read_system_store(SystemStore::kRoot, std::filesystem::path()));
  const auto missing = read_system_store(SystemStore::kCa, dir / "nothing");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
}

}  // namespace
}  // namespace orvo::delivery
