#include "runtime/ui/window_icon.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <set>

#include "common/text.h"
#include "platform/files.h"
#include "platform/powershell.h"
#include "platform/system.h"
#include "runtime/branding.h"
#include "runtime/portable_assets.h"
#include "runtime/ui/lanczos.h"
#include "runtime/ui/qt_text.h"
#include "runtime/ui/window_icon_native.h"

namespace orvo::runtime::ui {
namespace fs = std::filesystem;
namespace {

constexpr int kMaxSide = 64;
constexpr const char* kNativeIconsProperty = "orvoNativeIcons";

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The native icons a window was last given live in a property of the window, so each window
// keeps its own pair and a second application replaces the first.
void native_step(const QPointer<QWidget>& window, const fs::path& ico) {
  if (!window) return;
  NativeIcons kept;
  const QVariant v = window->property(kNativeIconsProperty);
  if (v.isValid()) {
    const auto pair = v.toList();
    if (pair.size() == 2) kept = {pair[0].toULongLong(), pair[1].toULongLong()};
  }
  const QWidget* top = window->window();
  const auto owner = top && top != window ? static_cast<std::uintptr_t>(top->winId()) : 0;
  set_native_icons(static_cast<std::uintptr_t>(window->winId()), owner, ico, kept);
  window->setProperty(kNativeIconsProperty,
                      QVariantList{QVariant::fromValue<qulonglong>(kept.big),
                                   QVariant::fromValue<qulonglong>(kept.small)});
}

}  // namespace

std::vector<fs::path> asset_roots() {
  std::vector<fs::path> raw;
  if (const auto bundle = bundle_dir()) raw.push_back(*bundle);
  const fs::path app = app_dir();
  raw.push_back(app);
  raw.push_back(app / "_internal");
  std::vector<fs::path> out;
  std::set<std::string> seen;
  for (const auto& r : raw) {
    if (seen.insert(common::to_lower(r.lexically_normal().string())).second) out.push_back(r);
  }
  return out;
}

std::optional<fs::path> asset_path(std::string_view name, const std::vector<fs::path>& roots) {
  for (const auto& root : roots) {
    const fs::path p = root / "assets" / fs::path(std::string(name));
    if (is_file(p)) return p;
  }
  return std::nullopt;
}

std::optional<fs::path> asset_path(std::string_view name) {
  return asset_path(name, asset_roots());
}

std::array<std::optional<fs::path>, 3> icon_paths(const std::vector<fs::path>& roots,
                                                  std::string_view stem) {
  const std::string base(stem);
  const std::array<std::string, 3> names{base + ".ico", base + ".png", base + "_256.png"};
  std::array<std::optional<fs::path>, 3> found;
  for (const auto& root : roots) {
    bool all = true;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (!found[i] && is_file(root / "assets" / names[i])) found[i] = root / "assets" / names[i];
      all = all && found[i].has_value();
    }
    if (all) break;
  }
  return found;
}

QImage icon_picture(const fs::path& png) {
  QImage source;
  if (!source.load(qpath(png))) return {};
  QImage out(source.size(), QImage::Format_RGB32);
  out.fill(QColor(14, 14, 18));
  {
    QPainter p(&out);
    p.drawImage(0, 0, source.convertToFormat(QImage::Format_ARGB32));
  }
  if (out.width() > kMaxSide || out.height() > kMaxSide) {
    out = lanczos_resize(out, kMaxSide, kMaxSide).convertToFormat(QImage::Format_RGB32);
  }
  return out;
}

std::string ascii_icon_copy_name(std::string_view stem) {
  std::string version(APP_VERSION);
  for (char& c : version) {
    if (c == '.') c = '_';
  }
  return std::string(APP_SLUG) + "_" + std::string(stem) + "_" + version + ".ico";
}

fs::path ascii_icon_copy(const fs::path& ico, const fs::path& temp_dir, std::string_view stem) {
  const fs::path copy = temp_dir / ascii_icon_copy_name(stem);
  const auto data = platform::read_file(ico);
  // The atomic write replaces whatever sits at the name (a planted link included) with a new file.
  if (data && platform::write_file_atomic(copy, *data).empty()) return copy;
  std::error_code ec;
  const fs::path own = fs::absolute(ico, ec);
  return ec ? ico : own;
}

void apply_window_icon(QWidget* window, const std::vector<fs::path>& roots,
                       std::string_view stem) noexcept {
  try {
    if (!window) return;
    const auto [ico, png, png256] = icon_paths(roots, stem);
    QIcon icon;
    for (const auto& file : {png256, png}) {
      if (!file) continue;
      const QImage picture = icon_picture(*file);
      if (!picture.isNull()) icon.addPixmap(QPixmap::fromImage(picture));
    }
    if (!icon.isNull()) {
      window->setWindowIcon(icon);
      QApplication::setWindowIcon(icon);
      if (QWidget* top = window->window(); top && top != window) top->setWindowIcon(icon);
    }
    if (!platform::kIsWindows || !ico) return;
    const fs::path native = ascii_icon_copy(*ico, platform::temp_dir(), stem);
    // The native window may not exist yet, and the toolkit may set its own icon once it does, so
    // the icon is sent again when the loop is idle and a little later.
    QPointer<QWidget> guard(window);
    for (const int ms : {0, 100, 500, 1500}) {
      QTimer::singleShot(ms, window, [guard, native] { native_step(guard, native); });
    }
  } catch (...) {
  }
}

void apply_window_icon(QWidget* window, std::string_view stem) noexcept {
  try {
    apply_window_icon(window, asset_roots(), stem);
  } catch (...) {
  }
}

}  // namespace orvo::runtime::ui
