// Pictures read from places another user may write (the per-user folder, a USB stick): never
// through a link, and refused by the size their header states before anything is decoded, so a
// huge picture planted there costs neither memory nor a frozen window. Any thread.
#pragma once

#include <QImage>
#include <cstddef>
#include <filesystem>
#include <string>

namespace orvo::runtime::ui {

struct PictureLimits {
  std::size_t max_bytes;  // of the file
  int max_side;           // of the picture, in pixels
};

// The stored workshop logo: the crop dialog writes it far smaller than this.
inline constexpr PictureLimits kLogoLimits{std::size_t{8} << 20, 2048};
// A photo the operator picks to crop a logo from.
inline constexpr PictureLimits kPhotoLimits{std::size_t{64} << 20, 6000};

// The decoded picture; a null one, with the reason in error when given, for a missing file, a
// link, a file or picture over the limits, or one that cannot be decoded.
QImage read_picture(const std::filesystem::path& path, const PictureLimits& limits,
                    std::string* error = nullptr);

}  // namespace orvo::runtime::ui
