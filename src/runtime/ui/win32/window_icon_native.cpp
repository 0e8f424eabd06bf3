#include "runtime/ui/window_icon_native.h"

#include <windows.h>

namespace orvo::runtime::ui {
namespace {

HICON load(const std::filesystem::path& ico, int side) {
  return static_cast<HICON>(
      LoadImageW(nullptr, ico.c_str(), IMAGE_ICON, side, side, LR_LOADFROMFILE));
}

void send(HWND target, HICON big, HICON small) {
  if (big) SendMessageW(target, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
  if (small) SendMessageW(target, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
}

}  // namespace

bool set_native_icons(std::uintptr_t window, std::uintptr_t owner, const std::filesystem::path& ico,
                      NativeIcons& kept) {
  auto* hwnd = reinterpret_cast<HWND>(window);
  if (!hwnd || !IsWindow(hwnd)) return false;
  for (std::uintptr_t* handle : {&kept.big, &kept.small}) {
    if (*handle) DestroyIcon(reinterpret_cast<HICON>(*handle));
    *handle = 0;
  }
  // Not size 0: that takes the file's first image, the smallest in ours, for the big icon too.
  HICON big = load(ico, GetSystemMetrics(SM_CXICON));
  HICON small = load(ico, 16);
  if (!big && !small) return false;
  send(hwnd, big, small);
  kept.big = reinterpret_cast<std::uintptr_t>(big);
  kept.small = reinterpret_cast<std::uintptr_t>(small);
  auto* top = reinterpret_cast<HWND>(owner);
  if (top && top != hwnd && IsWindow(top)) send(top, big, small);
  return true;
}

}  // namespace orvo::runtime::ui
