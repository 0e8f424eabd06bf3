// Windows: a plain top-level window of the process's own class; the surface comes from its HWND.
// Its messages are handled on the thread that made it.
#include "platform/present_window.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace orvo::platform {
namespace {

constexpr wchar_t kClassName[] = L"OrvoVantrexPresentWindow";

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CLOSE) {
    // Closing is the caller's decision: the run notices the request and ends its loop.
    SetPropW(hwnd, L"OrvoCloseRequested", reinterpret_cast<HANDLE>(1));
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

std::string last_error_text(const char* what) {
  return std::string(what) + " falhou (erro " + std::to_string(GetLastError()) + ")";
}

class Win32Window final : public PresentWindow {
 public:
  explicit Win32Window(HWND hwnd) : hwnd_(hwnd) {}
  ~Win32Window() override {
    RemovePropW(hwnd_, L"OrvoCloseRequested");
    DestroyWindow(hwnd_);
  }
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  void poll_events() override {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  bool close_requested() const override {
    return GetPropW(hwnd_, L"OrvoCloseRequested") != nullptr;
  }
  void set_title(const std::string& title) override { SetWindowTextW(hwnd_, widen(title).c_str()); }
  std::pair<int, int> framebuffer_size() const override {
    RECT rc{};
    GetClientRect(hwnd_, &rc);
    return {static_cast<int>(rc.right - rc.left), static_cast<int>(rc.bottom - rc.top)};
  }
  wgpu::Surface create_surface(const wgpu::Api& api, wgpu::Instance instance) const override {
    wgpu::SurfaceSourceWindowsHWND source;
    source.hinstance = GetModuleHandleW(nullptr);
    source.hwnd = hwnd_;
    wgpu::SurfaceDescriptor descriptor;
    descriptor.next_in_chain = &source.chain;
    return api.InstanceCreateSurface(instance, &descriptor);
  }

 private:
  HWND hwnd_;
};

}  // namespace

PresentWindowOpen open_present_window(const std::string& title, int width, int height) {
  PresentWindowOpen out;
  const HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = window_proc;
  wc.hInstance = module;
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.lpszClassName = kClassName;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    out.facility_missing = true;
    out.error = last_error_text("RegisterClassExW");
    return out;
  }
  RECT rc{0, 0, width, height};
  AdjustWindowRect(&rc, WS_OVERLAPPEDWINDOW, FALSE);
  const std::wstring wide_title = widen(title);
  HWND hwnd = CreateWindowExW(0, kClassName, wide_title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                              CW_USEDEFAULT, rc.right - rc.left, rc.bottom - rc.top, nullptr,
                              nullptr, module, nullptr);
  if (!hwnd) {
    out.error = last_error_text("CreateWindowExW");
    return out;
  }
  ShowWindow(hwnd, SW_SHOWNORMAL);
  out.window = std::make_unique<Win32Window>(hwnd);
  return out;
}

}  // namespace orvo::platform
