/*
 * Turns a window into a PNG in a fresh private folder. The window is brought forward and captured
 * natively, or drawn by Qt when that gives nothing, then scaled down to the side limit. The folder
 * is made only after that, so a failed capture leaves nothing on disk. Failures travel as a null
 * image or an empty optional, and the caller passes a returned path to discard_screenshot() when
 * done with it.
 */
#include "window/handoff/result_screenshot.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QImageWriter>
#include <QPixmap>
#include <QThread>
#include <array>
#include <exception>

#include "common/clock.h"
#include "platform/files.h"
#include "platform/screen_capture.h"
#include "platform/system.h"
#include "runtime/ui/lanczos.h"

namespace orvo::window {

namespace {

// The PNG encoder's strongest compression: the picture is uploaded from shop connections.
constexpr int kPngSmallest = 0;

QImage from_rgb(const platform::RgbImage& rgb) {
  QImage image(rgb.width, rgb.height, QImage::Format_RGB888);
  for (int y = 0; y < rgb.height; ++y) {
    const auto row = static_cast<std::size_t>(y) * rgb.width * 3;
    // Copied row by row because QImage pads each line to a multiple of four bytes: 5 pixels take
    // 15 bytes in the packed source but 16 in the image.
    std::copy_n(rgb.rgb.data() + row, static_cast<std::size_t>(rgb.width) * 3, image.scanLine(y));
  }
  return image;
}

// Pending events run before raising and again after the pause, so repaints caused by the raise are
// done before the capture. The pause blocks the UI thread.
void settle(QWidget* top, int settle_ms) {
  QCoreApplication::processEvents();
  top->raise();
  top->activateWindow();
  top->setFocus();
  if (settle_ms > 0) QThread::msleep(static_cast<unsigned long>(settle_ms));
  QCoreApplication::processEvents();
}

QImage native_picture(QWidget* top) {
  const platform::WindowRefs refs{.title = top->windowTitle().toStdString(),
                                  .frame = 0,
                                  .own = static_cast<platform::NativeWindow>(top->winId())};
  const platform::NativeWindow handle = platform::resolve_native_window(refs);
  // No handle gives a null image, which sends the caller on to drawn_picture().
  if (handle == 0) return {};
  const auto rgb = platform::capture_native_window(handle);
  return rgb ? from_rgb(*rgb) : QImage();
}

// The window drawn by itself at its current size, or its requested one when larger.
QImage drawn_picture(QWidget* top) {
  const QSize hint = top->sizeHint();
  // Each side is chosen on its own: a window of 800 by 600 with a hint of 900 by 500 is drawn at
  // 900 by 600.
  const int w = std::max(top->width(), hint.width());
  const int h = std::max(top->height(), hint.height());
  if (!platform::capture_bounds({0, 0, w, h})) return {};
  // The window keeps the larger size afterwards.
  if (w != top->width() || h != top->height()) top->resize(w, h);
  return top->grab().toImage();
}

// Encodes in memory first, so an encoder failure touches no file. write_file_atomic() reports
// success as an empty text.
std::optional<std::filesystem::path> save_png(const QImage& image,
                                              const std::filesystem::path& path) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  writer.setQuality(kPngSmallest);
  if (!writer.write(image)) return std::nullopt;
  if (!platform::write_file_atomic(path, std::string_view(bytes.constData(), bytes.size()))
           .empty()) {
    return std::nullopt;
  }
  return path;
}

// Removes the picture's own folder once it is empty; never anything else it might hold.
void discard_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::remove(folder, ec);
}

}  // namespace

std::string screenshot_file_name(const std::tm& t) {
  // The name takes 31 characters with a four-digit year, so it fits with its terminator.
  std::array<char, 40> buf{};
  const std::size_t n = std::strftime(buf.data(), buf.size(), "orvo_result_%Y%m%d_%H%M%S.png", &t);
  return std::string(buf.data(), n);
}

std::optional<std::filesystem::path> capture_window_png(QWidget* window, int max_side,
                                                        const ScreenshotOptions& options) {
  if (window == nullptr) return std::nullopt;
  try {
    QWidget* top = window->window();
    settle(top, options.settle_ms);
    QImage image = native_picture(top);
    if (image.isNull()) image = drawn_picture(top);
    if (image.isNull()) return std::nullopt;
    const platform::PixelSize fit = platform::fit_within({image.width(), image.height()}, max_side);
    // A picture already within the limit skips resampling and keeps its exact pixels.
    if (fit.width != image.width() || fit.height != image.height()) {
      image = runtime::ui::lanczos_resize(image, fit.width, fit.height);
    }
    const std::tm now = options.local_now ? options.local_now() : common::local_now();
    const std::filesystem::path parent =
        options.folder.empty() ? platform::temp_dir() : options.folder;
    // No temporary folder (TMPDIR naming no folder) must not put the picture in the current one.
    if (parent.empty()) return std::nullopt;
    const auto own = platform::make_private_dir(parent, "orvo_result_");
    if (!own) return std::nullopt;
    auto saved = save_png(image, *own / screenshot_file_name(now));
    // The new folder would otherwise stay behind, as the caller gets no path to discard.
    if (!saved) discard_folder(*own);
    return saved;
  } catch (const std::exception&) {
    return std::nullopt;  // the END message then goes without a picture
  }
}

// The file goes first because the folder is removed only when empty.
void discard_screenshot(const std::filesystem::path& png) {
  std::error_code ec;
  std::filesystem::remove(png, ec);
  discard_folder(png.parent_path());
}

}  // namespace orvo::window
