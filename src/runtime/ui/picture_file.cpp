#include "runtime/ui/picture_file.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include "platform/files.h"

namespace orvo::runtime::ui {

QImage read_picture(const std::filesystem::path& path, const PictureLimits& limits,
                    std::string* error) {
  const auto fail = [error](std::string why) {
    if (error) *error = std::move(why);
    return QImage();
  };
  const auto bytes = platform::read_plain_file(path, limits.max_bytes);
  if (!bytes) {
    return fail("arquivo ausente, ilegível, um link ou maior que " +
                std::to_string(limits.max_bytes >> 20) + " MB");
  }
  QByteArray data(bytes->data(), static_cast<qsizetype>(bytes->size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  const QSize size = reader.size();  // from the header alone
  if (!size.isValid()) return fail("formato de imagem não reconhecido");
  if (size.width() > limits.max_side || size.height() > limits.max_side) {
    return fail("imagem grande demais (" + std::to_string(size.width()) + "×" +
                std::to_string(size.height()) + " px; máximo " + std::to_string(limits.max_side) +
                " px de lado)");
  }
  QImage image = reader.read();
  if (image.isNull()) return fail(reader.errorString().toStdString());
  return image;
}

}  // namespace orvo::runtime::ui
