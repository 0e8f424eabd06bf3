// The benchmark's file: what the timed passes wrote must come back byte for byte from any offset
// once the cache is dropped (Windows reads it uncached through aligned windows), and the file is
// always a new one of its own.
#include "diskevents/bench_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"
#include "testing/test_util.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace orvo::diskevents {
namespace {
namespace fs = std::filesystem;

std::vector<std::uint8_t> pattern(std::size_t n, unsigned seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 31 + seed) % 251);
  return v;
}

struct ReadCase {
  std::uint64_t offset;
  std::size_t n;
};

TEST(BenchFile, WhatWasWrittenComesBackFromAnyOffsetOnceTheCacheIsDropped) {
  testing::TempDir dir;
  constexpr std::size_t kSize = 5 * 4096 + 123;  // ends inside a sector
  auto data = pattern(kSize, 7);
  auto f = BenchFile::create(dir / "bench.bin");
  ASSERT_TRUE(f);
  f->preallocate(kSize);
  EXPECT_EQ(f->size(), kSize);
  f->seek(0);
  f->write(data.data(), data.size());
  f->sync();
  f->drop_cache();

  const std::vector<ReadCase> cases = {
      {0, kSize},    {1, 4095},         {4095, 2},   {8192, 4096},
      {12345, 7000}, {kSize - 10, 100}, {kSize, 10}, {kSize + 5000, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "offset " << c.offset << ", " << c.n << " bytes");
    std::vector<std::uint8_t> got(c.n, 0xEE);
    f->seek(c.offset);
    const std::size_t n = f->read(got.data(), got.size());
    const std::size_t want = c.offset >= kSize ? 0 : std::min<std::size_t>(c.n, kSize - c.offset);
    ASSERT_EQ(n, want);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(n),
                           data.begin() + static_cast<std::ptrdiff_t>(c.offset)));
  }

  // Reads go on where the last one ended, and a write after them lands where it was aimed.
  std::vector<std::uint8_t> got(50);
  f->seek(100);
  ASSERT_EQ(f->read(got.data(), got.size()), 50u);
  ASSERT_EQ(f->read(got.data(), got.size()), 50u);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin() + 150));
  const auto patch = pattern(3000, 99);
  f->seek(5000);
  f->write(patch.data(), patch.size());
  std::copy(patch.begin(), patch.end(), data.begin() + 5000);
  f->sync();
  f->drop_cache();
  std::vector<std::uint8_t> all(kSize);
  f->seek(0);
  ASSERT_EQ(f->read(all.data(), all.size()), kSize);
  EXPECT_EQ(all, data);
  EXPECT_EQ(f->size(), kSize);
}

TEST(BenchFile, WhatIsFoundAtThePathIsNeverTakenOver) {
  testing::TempDir dir;
  const auto file = dir / "taken.bin";
  ASSERT_EQ(platform::write_file_atomic(file, "someone's"), "");
  try {
    BenchFile::create(file);
    FAIL() << "an existing file was opened";
  } catch (const StorageError& e) {
    EXPECT_EQ(e.code(), std::errc::file_exists) << e.code().message();
    EXPECT_EQ(std::string(e.what()),
              "o arquivo j\xC3\xA1 existe (cria\xC3\xA7\xC3\xA3o do arquivo de teste)");
  }
  EXPECT_EQ(platform::read_file(file), "someone's");

  // A link to a name that does not exist yet would otherwise make the file there.
  const auto link = dir / "link.bin";
#ifdef _WIN32
  // Success is not enough: Wine answers it without making the link.
  const bool said = CreateSymbolicLinkW(link.c_str(), (dir / "elsewhere.bin").c_str(),
                                        SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
  const DWORD error = GetLastError();
  const bool made = said && GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES;
  const std::string why =
      said ? "the system reported a link it did not make" : "error " + std::to_string(error);
#else
  std::error_code ec;
  fs::create_symlink(dir / "elsewhere.bin", link, ec);
  const bool made = !ec;
  const std::string why = ec.message();
#endif
  if (!made) GTEST_SKIP() << "no symbolic link can be made here: " << why;
  EXPECT_THROW(BenchFile::create(link), StorageError);
  EXPECT_FALSE(fs::exists(dir / "elsewhere.bin"));
}

}  // namespace
}  // namespace orvo::diskevents
