/*
 * Takes DirectFile through its life against real files in a temporary folder: create, write,
 * flush, read back, close, reopen. The first test moves whole blocks at an aligned offset and
 * compares them byte for byte. The other two check what open turns away, by its empty result and
 * in some cases by the error code or the content left on disk.
 */
#include "platform/direct_file.h"

#include <gtest/gtest.h>

#include <cstring>

#include "testing/test_util.h"

namespace orvo::platform {
namespace {
namespace fs = std::filesystem;
using orvo::testing::TempDir;
using orvo::testing::write_text;

TEST(DirectFile, GoesPastTheCacheAndMovesAlignedBlocks) {
  TempDir dir;
  std::error_code ec;
  auto f = DirectFile::open(dir / "f.tmp", true, ec);
  ASSERT_TRUE(f) << ec.message();
  // The system's own record of the open handle, not what this program asked for.
  EXPECT_TRUE(f->bypasses_cache());

  AlignedBuffer out(2 * kDirectAlign), in(2 * kDirectAlign);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(out.data()) % kDirectAlign, 0u);
  // 7 is odd, so the pattern goes through all 256 byte values before it repeats; a block moved by
  // a few bytes would fail the comparison.
  for (std::size_t i = 0; i < out.size(); ++i) out.data()[i] = static_cast<std::uint8_t>(i * 7);
  f->write_at(kDirectAlign, out.data(), out.size(), ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_FALSE(f->sync());
  EXPECT_EQ(f->read_at(kDirectAlign, in.data(), in.size(), ec), in.size());
  EXPECT_EQ(std::memcmp(in.data(), out.data(), in.size()), 0);
  // Past the end: a short read, no error.
  EXPECT_EQ(f->read_at(3 * kDirectAlign, in.data(), kDirectAlign, ec), 0u);
  EXPECT_FALSE(ec);
  // Ends the first handle before the size is read and the file reopened. Two blocks written from
  // offset one block end at block 3, so the size counts the unwritten first block too.
  f.reset();
  EXPECT_EQ(fs::file_size(dir / "f.tmp"), 3 * kDirectAlign);

  auto again = DirectFile::open(dir / "f.tmp", false, ec);
  ASSERT_TRUE(again) << ec.message();
  EXPECT_TRUE(again->bypasses_cache());
}

TEST(DirectFile, RefusesTakenNamesAndFolders) {
  TempDir dir;
  write_text(dir / "target.txt", "keep");
  std::error_code ec;
  // With true, open wants a name that is still free, so an existing plain file is refused.
  EXPECT_FALSE(DirectFile::open(dir / "target.txt", true, ec));
  EXPECT_EQ(ec, std::errc::file_exists);
  EXPECT_FALSE(DirectFile::open(dir / "missing", false, ec));
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
  fs::create_directory(dir / "folder");
  EXPECT_FALSE(DirectFile::open(dir / "folder", false, ec));
}

TEST(DirectFile, RefusesLinks) {
  TempDir dir;
  write_text(dir / "target.txt", "keep");
  std::error_code ec;
  fs::create_symlink(dir / "target.txt", dir / "link", ec);
  // Windows, for one, may deny an ordinary account the right to make links.
  if (ec) GTEST_SKIP() << "no symbolic link can be made here: " << ec.message();
  EXPECT_FALSE(DirectFile::open(dir / "link", false, ec));
  EXPECT_FALSE(DirectFile::open(dir / "link", true, ec));
  // The content shows that neither attempt emptied the file behind the link.
  EXPECT_EQ(orvo::testing::slurp(dir / "target.txt"), "keep");
}

}  // namespace
}  // namespace orvo::platform
