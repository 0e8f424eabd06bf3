// The native icons on a real native window: the toolkit's Windows platform (under Wine too), not
// the offscreen one the widget tests take when none is named, so each window has a real handle
// whose icons the system reads back.
#include "runtime/ui/window_icon_native.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <QWidget>
#include <filesystem>

#include "runtime/ui/window_icon.h"
#include "testing/qt_test_app.h"
#include "testing/test_util.h"

namespace orvo::runtime::ui {
namespace {
namespace fs = std::filesystem;

class NativePlatform : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "windows");
  }
};
[[maybe_unused]] ::testing::Environment* const kNativePlatform =
    ::testing::AddGlobalTestEnvironment(new NativePlatform);

const fs::path kShippedIcon = fs::path(ORVO_ASSETS) / "app_icon.ico";

HWND handle(QWidget& w) { return reinterpret_cast<HWND>(w.winId()); }

std::uintptr_t icon_of(QWidget& w, WPARAM which) {
  return static_cast<std::uintptr_t>(SendMessageW(handle(w), WM_GETICON, which, 0));
}

// The side of an icon's picture, 0 when the handle holds none.
int side_of(std::uintptr_t icon) {
  ICONINFO info{};
  if (!GetIconInfo(reinterpret_cast<HICON>(icon), &info)) return 0;
  BITMAP bitmap{};
  const int got = GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  return got ? bitmap.bmWidth : 0;
}

TEST(WindowsWindowIcon, TheShippedIconIsSetOnTheWindowAndItsOwner) {
  orvo::testing::test_app();
  ASSERT_EQ(QGuiApplication::platformName(), "windows");
  QWidget top;
  auto* panel = new QWidget(&top);
  NativeIcons kept;
  ASSERT_TRUE(set_native_icons(panel->winId(), top.winId(), kShippedIcon, kept));
  EXPECT_NE(kept.big, 0u);
  EXPECT_EQ(side_of(kept.small), 16);
  EXPECT_EQ(side_of(kept.big), GetSystemMetrics(SM_CXICON)) << "not the file's first image";
  EXPECT_GT(side_of(kept.big), 16);
  for (QWidget* w : {panel, &top}) {
    EXPECT_EQ(icon_of(*w, ICON_BIG), kept.big);
    EXPECT_EQ(icon_of(*w, ICON_SMALL), kept.small);
  }
  // A second pair replaces the first on the window.
  ASSERT_TRUE(set_native_icons(panel->winId(), 0, kShippedIcon, kept));
  EXPECT_EQ(icon_of(*panel, ICON_BIG), kept.big);
  EXPECT_EQ(icon_of(*panel, ICON_SMALL), kept.small);
  EXPECT_NE(kept.big, 0u);
}

TEST(WindowsWindowIcon, NothingLoadableOrNoWindowLeavesTheWindowAsItWas) {
  orvo::testing::test_app();
  testing::TempDir dir;
  testing::write_text(dir / "broken.ico", "not an icon");
  QWidget w;
  const std::uintptr_t before = icon_of(w, ICON_BIG);
  const struct {
    const char* name;
    std::uintptr_t window;
    fs::path ico;
  } cases[] = {
      {"missing file", static_cast<std::uintptr_t>(w.winId()), dir / "missing.ico"},
      {"not an icon", static_cast<std::uintptr_t>(w.winId()), dir / "broken.ico"},
      {"no window", 0, kShippedIcon},
      {"a handle of no window", 0x7ff0, kShippedIcon},
  };
  for (const auto& c : cases) {
    NativeIcons kept;
    EXPECT_FALSE(set_native_icons(c.window, 0, c.ico, kept)) << c.name;
    EXPECT_EQ(kept.big, 0u) << c.name;
    EXPECT_EQ(kept.small, 0u) << c.name;
    EXPECT_EQ(icon_of(w, ICON_BIG), before) << c.name;
  }
}

// The whole way a shown window gets the icon: the copy under an ASCII name, the sends once the
// loop runs, the handles kept on the window; the last send outlives the toolkit's own icon.
TEST(WindowsWindowIcon, AShownWindowEndsWithTheNativeIcons) {
  orvo::testing::test_app();
  testing::TempDir root;
  fs::create_directories(root / "assets");
  for (const char* name : {"app_icon.ico", "app_icon.png", "app_icon_256.png"}) {
    fs::copy_file(fs::path(ORVO_ASSETS) / name, root / "assets" / name);
  }
  QWidget w;
  w.resize(200, 120);
  w.show();
  apply_window_icon(&w, {root.path()}, "app_icon");
  const auto kept = [&] { return w.property("orvoNativeIcons").toList(); };
  // The sends are at 0, 100, 500 and 1500 ms; a little after the last, nothing changes again.
  ASSERT_TRUE(orvo::testing::spin_until([&] { return kept().size() == 2; }, 10000));
  orvo::testing::spin_until([] { return false; }, 2500);
  ASSERT_EQ(kept().size(), 2);
  EXPECT_EQ(icon_of(w, ICON_BIG), kept()[0].toULongLong());
  EXPECT_EQ(icon_of(w, ICON_SMALL), kept()[1].toULongLong());
  EXPECT_EQ(side_of(icon_of(w, ICON_BIG)), GetSystemMetrics(SM_CXICON));
  EXPECT_EQ(side_of(icon_of(w, ICON_SMALL)), 16);
  EXPECT_FALSE(w.windowIcon().isNull()) << "the toolkit's icon is set too";
}

}  // namespace
}  // namespace orvo::runtime::ui
