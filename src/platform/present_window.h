// A plain window for the on-screen 3D check: no graphics context of its own, since WebGPU draws
// into it through a surface made from its native handle. The window, its events and its surface
// belong to the thread that opened it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/webgpu_api.h"

namespace orvo::platform {

class PresentWindow {
 public:
  virtual ~PresentWindow() = default;
  // Handles the window's pending events without waiting.
  virtual void poll_events() = 0;
  // True once the user asked to close it.
  virtual bool close_requested() const = 0;
  // Replaces the title (UTF-8).
  virtual void set_title(const std::string& title) = 0;
  // The drawable size in pixels.
  virtual std::pair<int, int> framebuffer_size() const = 0;
  // A WebGPU surface over the window; null when the implementation refuses it.
  virtual wgpu::Surface create_surface(const wgpu::Api& api, wgpu::Instance instance) const = 0;
};

struct PresentWindowOpen {
  std::unique_ptr<PresentWindow> window;  // null on failure
  // The window facility could not start at all (no display, no library): nothing on-screen can
  // be done here. False with a null window: the facility started but the window failed to open.
  bool facility_missing = false;
  std::string error;
};

// Opens a window of the size (vertical sync is the surface's business), titled as given.
PresentWindowOpen open_present_window(const std::string& title, int width, int height);

}  // namespace orvo::platform
