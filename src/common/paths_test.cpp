#include "common/paths.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/test_util.h"

namespace orvo::common {
namespace {

TEST(PathText, NonAsciiNamesSurviveTheRoundTripThroughAFile) {
  const testing::TempDir dir;
  for (const std::string name : {"relatório ação.txt", "日本語.json", "plain.txt"}) {
    const std::filesystem::path p = path_from_text(path_text(dir.path()) + "/" + name);
    std::ofstream(p) << "x";
    ASSERT_TRUE(std::filesystem::is_regular_file(p)) << name;
    EXPECT_EQ(path_text(p.filename()), name);
    bool listed = false;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      listed = listed || path_text(entry.path().filename()) == name;
    }
    EXPECT_TRUE(listed) << name;
  }
  EXPECT_EQ(path_text({}), "");
  EXPECT_TRUE(path_from_text("").empty());
}

}  // namespace
}  // namespace orvo::common
