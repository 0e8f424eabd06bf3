/*
 * Exercises the atomic writes and the private folders in temporary folders, looking both at the
 * returned text and at what is left on disk. After successes and failures alike, names_in lists
 * the folder, so a forgotten temporary file shows up as an extra name. The suffix generator is
 * checked on its own for length, alphabet and change between calls.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "testing/test_util.h"

namespace orvo::platform {
namespace {
namespace fs = std::filesystem;
using testing::slurp;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    // Taken as UTF-8 because string() on Windows would use the local code page and could spoil the
    // accented name; the copy turns char8_t into char.
    const auto name = e.path().filename().u8string();
    out.emplace_back(name.begin(), name.end());
  }
  // Directory order is unspecified, so the names are sorted to be comparable.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WriteFileAtomic, ReplacesTheFileAndLeavesNothingElse) {
  testing::TempDir dir;
  const auto f = dir.path() / fs::path(u8"relatório.html");
  // The first pass creates the file and then replaces it; the durable pass starts on the file
  // already there.
  for (bool durable : {false, true}) {
    EXPECT_EQ(write_file_atomic(f, "velho", durable), "");
    EXPECT_EQ(write_file_atomic(f, "novo", durable), "");
    EXPECT_EQ(slurp(f), "novo");
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"relatório.html"});
  // A missing parent folder is reported, not created.
  EXPECT_NE(write_file_atomic(dir / "nope" / "x.txt", "x"), "");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"relatório.html"});
}

TEST(WriteFileAtomic, AFolderAtTheTargetIsAnErrorAndStays) {
  testing::TempDir dir;
  fs::create_directory(dir / "report.html");
  // The new text cannot take a folder's place, so the write has to fail and clear away its own
  // temporary file.
  EXPECT_NE(write_file_atomic(dir / "report.html", "x"), "");
  EXPECT_TRUE(fs::is_directory(dir / "report.html"));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"report.html"});
}

TEST(WriteFileAtomic, InPiecesWritesThemInOrderOrLeavesTheOldFile) {
  testing::TempDir dir;
  const auto f = dir / "report.json";
  ASSERT_EQ(write_file_atomic(f, "velho"), "");
  const std::string big(3 << 20, 'x');
  EXPECT_EQ(write_file_atomic_in_pieces(f,
                                        [&](const PieceSink& put) {
                                          EXPECT_TRUE(put("{"));
                                          // An empty piece writes nothing, yet must not be
                                          // mistaken for a failed write.
                                          EXPECT_TRUE(put(""));
                                          EXPECT_TRUE(put(big));
                                          EXPECT_TRUE(put("}"));
                                        }),
            "");
  EXPECT_EQ(slurp(f), "{" + big + "}");
  // A text that fails half-way replaces nothing and leaves no temporary file behind.
  const auto err = write_file_atomic_in_pieces(f, [](const PieceSink& put) {
    // One piece has been handed over before the exception, so there is unfinished output to
    // discard. The exception must come back as an error text that carries its message.
    put("meio");
    throw std::runtime_error("sem memória");
  });
  EXPECT_NE(err.find("sem memória"), std::string::npos) << err;
  EXPECT_EQ(slurp(f), "{" + big + "}");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"report.json"});
}

TEST(WriteFileAtomic, TemporaryNamesCannotBeGuessed) {
  const auto a = detail::random_suffix(), b = detail::random_suffix();
  EXPECT_EQ(a.size(), 16u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  // Two equal draws of 64 bits are possible in principle, but too rare to disturb the test.
  EXPECT_NE(a, b);
}

TEST(PrivateDir, EachCallMakesAFreshFolder) {
  testing::TempDir tmp;
  const auto a = make_private_dir(tmp.path(), "orvo_x_");
  const auto b = make_private_dir(tmp.path(), "orvo_x_");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->parent_path(), tmp.path());
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(a->filename().string().rfind("orvo_x_", 0), 0u);
  EXPECT_TRUE(fs::is_directory(*a));
  EXPECT_EQ(write_file_atomic(*a / "f.txt", "x"), "");
  // The parent must exist already; it is not made along the way.
  EXPECT_EQ(make_private_dir(tmp / "absent", "orvo_x_"), std::nullopt);
}

}  // namespace
}  // namespace orvo::platform
