#include "runtime/ui/window_icon.h"

#include <QIcon>
#include <QPixmap>
#include <QString>

#include "runtime/portable_assets.h"
#include "runtime/ui/qt_text.h"

namespace orvo::runtime::ui {
namespace fs = std::filesystem;

void apply_window_icon(QWidget* window, const fs::path& assets_dir,
                       std::string_view stem) noexcept {
  try {
    if (!window) return;
    QIcon icon;
    const std::string base(stem);
    for (const auto& name : {base + "_256.png", base + ".png"}) {
      QPixmap image;
      if (image.load(qpath(assets_dir / name))) {
        icon.addPixmap(image);
      }
    }
    if (icon.isNull()) return;
    window->setWindowIcon(icon);
    if (QWidget* top = window->window(); top && top != window) top->setWindowIcon(icon);
  } catch (...) {
  }
}

void apply_window_icon(QWidget* window, std::string_view stem) noexcept {
  try {
    std::vector<fs::path> folders{app_dir() / "assets"};
    if (const auto res = bundle_dir()) folders.push_back(*res / "assets");
    for (const auto& f : folders) {
      std::error_code ec;
      if (fs::is_directory(f, ec)) return apply_window_icon(window, f, stem);
    }
  } catch (...) {
  }
}

}  // namespace orvo::runtime::ui
