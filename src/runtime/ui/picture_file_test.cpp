#include "runtime/ui/picture_file.h"

#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <string>

#include "testing/test_util.h"

namespace orvo::runtime::ui {
namespace {

namespace fs = std::filesystem;

TEST(ReadPicture, RefusesByTheHeaderWhatIsTooLargeAndNeverFollowsALink) {
  orvo::testing::TempDir dir;
  QImage small(64, 48, QImage::Format_RGBA8888);
  small.fill(Qt::red);
  ASSERT_TRUE(small.save(QString::fromStdString((dir / "small.png").string()), "PNG"));
  // 5500 x 5500 is a small file but 115 MiB once decoded.
  QImage huge(5500, 5500, QImage::Format_Mono);
  huge.fill(0);
  ASSERT_TRUE(huge.save(QString::fromStdString((dir / "huge.png").string()), "PNG"));
  ASSERT_LT(fs::file_size(dir / "huge.png"), kLogoLimits.max_bytes);
  fs::create_symlink(dir / "small.png", dir / "link.png");
  orvo::testing::write_text(dir / "not-a-picture.png", "texto");

  std::string why;
  const QImage read = read_picture(dir / "small.png", kLogoLimits, &why);
  EXPECT_EQ(read.size(), QSize(64, 48)) << why;

  const struct {
    const char* name;
    std::string said;
  } refused[] = {{"huge.png", "imagem grande demais (5500×5500 px; máximo 2048 px de lado)"},
                 {"link.png", "arquivo ausente, ilegível, um link ou maior que 8 MB"},
                 {"missing.png", "arquivo ausente, ilegível, um link ou maior que 8 MB"},
                 {"not-a-picture.png", "formato de imagem não reconhecido"}};
  for (const auto& r : refused) {
    why.clear();
    EXPECT_TRUE(read_picture(dir / r.name, kLogoLimits, &why).isNull()) << r.name;
    EXPECT_EQ(why, r.said) << r.name;
  }
}

}  // namespace
}  // namespace orvo::runtime::ui
