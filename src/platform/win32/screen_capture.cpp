#include "platform/screen_capture.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace orvo::platform {

namespace {

// DPI_AWARENESS_CONTEXT values, named here since older headers lack them.
const auto kPerMonitorAwareV2 = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4));
constexpr DWORD kExtendedFrameBounds = 9;  // DWMWA_EXTENDED_FRAME_BOUNDS
constexpr UINT kRenderFullContent = 2;     // PW_RENDERFULLCONTENT
constexpr int kEffectiveDpi = 0;           // MDT_EFFECTIVE_DPI

using SetThreadDpiContextFn = HANDLE(WINAPI*)(HANDLE);
using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
using DwmGetWindowAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, PVOID, DWORD);

// A function of a system library that older Windows versions may lack; null then. Only the
// system folder's copy is loaded, never one found beside the program.
template <typename Fn>
Fn system_function(const wchar_t* library, const char* name) {
  HMODULE module = GetModuleHandleW(library);
  if (module == nullptr) module = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Per-monitor awareness for the calling thread while in scope; nothing where the call is missing.
class DpiScope {
 public:
  DpiScope()
      : set_(
            system_function<SetThreadDpiContextFn>(L"user32.dll", "SetThreadDpiAwarenessContext")) {
    if (set_ != nullptr) previous_ = set_(kPerMonitorAwareV2);
  }
  ~DpiScope() {
    if (set_ != nullptr && previous_ != nullptr) set_(previous_);
  }
  DpiScope(const DpiScope&) = delete;
  DpiScope& operator=(const DpiScope&) = delete;

 private:
  SetThreadDpiContextFn set_;
  HANDLE previous_ = nullptr;
};

HWND as_hwnd(NativeWindow w) { return reinterpret_cast<HWND>(w); }

bool live(NativeWindow w) { return w != 0 && IsWindow(as_hwnd(w)) != FALSE; }

std::optional<PixelRect> window_rect_physical(HWND hwnd) {
  const DpiScope aware;
  RECT r{};
  bool have = false;
  if (const auto dwm =
          system_function<DwmGetWindowAttributeFn>(L"dwmapi.dll", "DwmGetWindowAttribute")) {
    have = dwm(hwnd, kExtendedFrameBounds, &r, sizeof(r)) == S_OK;
  }
  if (!have) have = GetWindowRect(hwnd, &r) != FALSE;
  if (!have) return std::nullopt;
  return capture_bounds({r.left, r.top, r.right - r.left, r.bottom - r.top});
}

// The bitmap's pixels as RGB; none when they cannot be read.
std::optional<RgbImage> bitmap_rgb(HDC dc, HBITMAP bitmap, int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // rows top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint8_t> bgrx(static_cast<std::size_t>(width) * height * 4);
  if (GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), bgrx.data(), &info, DIB_RGB_COLORS) ==
      0) {
    return std::nullopt;
  }
  RgbImage image{width, height, {}};
  image.rgb.reserve(static_cast<std::size_t>(width) * height * 3);
  for (std::size_t i = 0; i + 3 < bgrx.size(); i += 4) {
    image.rgb.push_back(bgrx[i + 2]);
    image.rgb.push_back(bgrx[i + 1]);
    image.rgb.push_back(bgrx[i]);
  }
  return image;
}

std::optional<RgbImage> copy_from_screen(const PixelRect& b) {
  const DpiScope aware;
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) return std::nullopt;
  std::optional<RgbImage> image;
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = memory ? CreateCompatibleBitmap(screen, b.width, b.height) : nullptr;
  if (bitmap != nullptr) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    const bool copied =
        BitBlt(memory, 0, 0, b.width, b.height, screen, b.left, b.top, SRCCOPY) != FALSE;
    SelectObject(memory, old);
    if (copied) image = bitmap_rgb(memory, bitmap, b.width, b.height);
    DeleteObject(bitmap);
  }
  if (memory != nullptr) DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return image;
}

std::optional<RgbImage> window_draws_itself(HWND hwnd, const PixelRect& bounds, double scale) {
  std::optional<PixelRect> own;
  if (RECT r{}; GetWindowRect(hwnd, &r) != FALSE) {
    own = PixelRect{r.left, r.top, r.right - r.left, r.bottom - r.top};
  }
  HDC window_dc = GetWindowDC(hwnd);
  if (window_dc == nullptr) return std::nullopt;
  std::optional<RgbImage> image;
  for (const PixelRect& size : self_draw_sizes(bounds, scale, own)) {
    HDC memory = CreateCompatibleDC(window_dc);
    HBITMAP bitmap = memory ? CreateCompatibleBitmap(window_dc, size.width, size.height) : nullptr;
    if (bitmap != nullptr) {
      HGDIOBJ old = SelectObject(memory, bitmap);
      const bool drawn = PrintWindow(hwnd, memory, kRenderFullContent) != FALSE ||
                         PrintWindow(hwnd, memory, 0) != FALSE;
      SelectObject(memory, old);
      if (drawn) image = bitmap_rgb(memory, bitmap, size.width, size.height);
      DeleteObject(bitmap);
    }
    if (memory != nullptr) DeleteDC(memory);
    if (image) break;
  }
  ReleaseDC(hwnd, window_dc);
  return image;
}

}  // namespace

NativeWindow resolve_native_window(const WindowRefs& refs) {
  std::vector<NativeWindow> candidates;
  if (!refs.title.empty()) {
    candidates.push_back(
        reinterpret_cast<NativeWindow>(FindWindowW(nullptr, widen(refs.title).c_str())));
  }
  candidates.push_back(refs.frame);
  if (refs.own != 0) {
    candidates.push_back(reinterpret_cast<NativeWindow>(GetAncestor(as_hwnd(refs.own), GA_ROOT)));
  }
  candidates.push_back(refs.own);
  for (const NativeWindow w : candidates) {
    if (live(w)) return w;
  }
  return 0;
}

DisplayMetrics read_display_metrics(NativeWindow window) {
  DisplayReadings r;
  r.system_cx = GetSystemMetrics(SM_CXSCREEN);
  r.system_cy = GetSystemMetrics(SM_CYSCREEN);
  if (HDC dc = GetDC(nullptr)) {
    r.horzres = GetDeviceCaps(dc, HORZRES);
    r.vertres = GetDeviceCaps(dc, VERTRES);
    r.desktop_horzres = GetDeviceCaps(dc, DESKTOPHORZRES);
    r.desktop_vertres = GetDeviceCaps(dc, DESKTOPVERTRES);
    r.logpixelsx = GetDeviceCaps(dc, LOGPIXELSX);
    ReleaseDC(nullptr, dc);
  }
  const auto for_window = system_function<GetDpiForWindowFn>(L"user32.dll", "GetDpiForWindow");
  if (window != 0 && for_window != nullptr) {
    r.window_dpi = static_cast<int>(for_window(as_hwnd(window)));
  } else if (const auto for_monitor =
                 system_function<GetDpiForMonitorFn>(L"shcore.dll", "GetDpiForMonitor")) {
    HMONITOR monitor = window != 0 ? MonitorFromWindow(as_hwnd(window), MONITOR_DEFAULTTONEAREST)
                                   : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTONEAREST);
    UINT x = 0;
    UINT y = 0;
    r.monitor_dpi_asked = true;
    if (for_monitor(monitor, kEffectiveDpi, &x, &y) == S_OK) r.monitor_dpi = static_cast<int>(x);
  }
  return display_metrics_from(r);
}

std::optional<RgbImage> capture_native_window(NativeWindow window) {
  if (!live(window)) return std::nullopt;
  const HWND hwnd = as_hwnd(window);
  const DisplayMetrics metrics = read_display_metrics(window);
  const auto bounds = window_rect_physical(hwnd);
  if (!bounds) return std::nullopt;
  if (auto image = copy_from_screen(*bounds)) return image;
  return window_draws_itself(hwnd, *bounds, metrics.scale);
}

}  // namespace orvo::platform
