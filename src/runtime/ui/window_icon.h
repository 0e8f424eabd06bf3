// The program icon on every window: the PNG set from the assets folder ("<stem>_256.png" and
// "<stem>.png", laid over a dark background and cut down to 64 pixels) becomes the window's icon
// and the program's default icon, so windows opened later carry it too; on Windows the .ico also
// goes to the window through the native icon messages. Also answers where an asset file lies.
// Every failure is ignored, so callers may rely on it never failing. UI thread only.
#pragma once

#include <QImage>
#include <QWidget>
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::runtime::ui {

// Where assets are looked for, in order, repeats (compared without regard to case) removed: the
// package resource folder, the program folder and its "_internal" data folder.
std::vector<std::filesystem::path> asset_roots();
// The first existing file "assets/<name>" under roots, in order.
std::optional<std::filesystem::path> asset_path(std::string_view name,
                                                const std::vector<std::filesystem::path>& roots);
std::optional<std::filesystem::path> asset_path(std::string_view name);

// "<stem>.ico", "<stem>.png" and "<stem>_256.png", each the first found over the roots.
std::array<std::optional<std::filesystem::path>, 3> icon_paths(
    const std::vector<std::filesystem::path>& roots, std::string_view stem = "app_icon");

// An icon picture as windows show it: transparent parts over (14, 14, 18), and 64 x 64 when
// either side is larger than 64 (the proportions are not kept). Null when unreadable.
QImage icon_picture(const std::filesystem::path& png);

// The name of the .ico copy handed to the Windows image loader, which cannot take every path:
// "OrvoVantrex_<stem>_<version with '_' for '.'>.ico".
std::string ascii_icon_copy_name(std::string_view stem);
// Makes that copy in temp_dir (afresh each time) and returns its path, or the .ico's own path
// when the copy fails.
std::filesystem::path ascii_icon_copy(const std::filesystem::path& ico,
                                      const std::filesystem::path& temp_dir, std::string_view stem);

// Gives window, the top-level window it belongs to, and every window opened later the icon of
// stem from the asset roots.
void apply_window_icon(QWidget* window, std::string_view stem = "app_icon") noexcept;
// The same from the given roots.
void apply_window_icon(QWidget* window, const std::vector<std::filesystem::path>& roots,
                       std::string_view stem) noexcept;

}  // namespace orvo::runtime::ui
