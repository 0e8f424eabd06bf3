// Texts and paths handed to Qt. Texts in this program are UTF-8; a path goes over as UTF-16 so
// that a name outside the ANSI code page (a user folder such as "C:\Users\João") reaches Qt whole.
#pragma once

#include <QString>
#include <filesystem>
#include <string_view>

namespace orvo::runtime::ui {

inline QString q(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

inline QString qpath(const std::filesystem::path& p) {
  return QString::fromStdU16String(p.u16string());
}

}  // namespace orvo::runtime::ui
