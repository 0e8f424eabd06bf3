// The program icon on a window, from the assets folder ("app_icon_256.png" and "app_icon.png").
// Every failure is ignored, so callers may rely on it never failing. UI thread only.
#pragma once

#include <QWidget>
#include <filesystem>
#include <string_view>

namespace orvo::runtime::ui {

// Gives window, and the top-level window it belongs to, the icon "<stem>_256.png" and
// "<stem>.png" from the assets folder beside the program (or among the package resources).
void apply_window_icon(QWidget* window, std::string_view stem = "app_icon") noexcept;
// The same from a given assets folder.
void apply_window_icon(QWidget* window, const std::filesystem::path& assets_dir,
                       std::string_view stem) noexcept;

}  // namespace orvo::runtime::ui
