// The result window's picture for the END message: a PNG "orvo_result_<local time>.png" whose
// longer side is at most the maximum, which the caller sends and then discards. The file sits in
// a folder of its own inside the temporary folder: two pictures taken in the same second (two
// runs, two programs) would otherwise share the one name, and one owner's delete would take the
// other's picture before it was sent. The native capture in physical pixels comes first where the
// system has one; otherwise the window draws itself. Never fails: any failure gives no file. UI
// thread only (it lets the window finish its pending drawing first).
#pragma once

#include <QWidget>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace orvo::window {

inline constexpr int kScreenshotMaxSide = 1600;

struct ScreenshotOptions {
  std::filesystem::path folder{};        // where the picture's own folder is made; the system's
                                         // temporary folder when empty
  std::function<std::tm()> local_now{};  // the system's local time when empty
  int settle_ms = 150;                   // pause for the window manager after raising
};

// "orvo_result_YYYYMMDD_HHMMSS.png".
std::string screenshot_file_name(const std::tm& t);

std::optional<std::filesystem::path> capture_window_png(QWidget* window,
                                                        int max_side = kScreenshotMaxSide,
                                                        const ScreenshotOptions& options = {});

// Deletes a picture capture_window_png gave and its folder; failures are ignored.
void discard_screenshot(const std::filesystem::path& png);

}  // namespace orvo::window
