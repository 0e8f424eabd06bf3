// The on-screen 3D check: the cubes of the offscreen check drawn into a window for some seconds,
// every frame presented, frame times measured instead of pixels checked. Where no window can be
// had at all (no display, no WebGPU) it runs the offscreen check instead and says why. Everything
// runs on the caller's thread, which also handles the window's events.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engines/gpu_engine_wgpu_graphics.h"
#include "engines/gpu_engine_wgpu_graphics_steps.h"
#include "platform/present_window.h"

namespace orvo::engines {

inline constexpr std::string_view PRESENT_WINDOW_TITLE = "Orvo Vantrex · Stress 3D (present)";

struct PresentOptions {
  double seconds = 12.0;
  int width = 1280;
  int height = 720;
  int instances = 96;
  StopTest stop_event{};  // empty: never stopped
  std::optional<std::string>
      backend{};  // the fallback's wanted back-end ("vulkan", "dx12", "auto")
};

// Blocks for about `seconds`. Failures to open the window (once the window facility started), the
// adapter or the device, or to build the pipeline, are thrown (WgpuError).
GraphicsResult run_graphics_present_suite(const PresentOptions& options = {});

// The same with the WebGPU runtime and the window opener given, so a missing facility can be had.
using WindowOpener =
    std::function<platform::PresentWindowOpen(const std::string& title, int width, int height)>;
GraphicsResult run_graphics_present_suite(const platform::WebGpuRuntime& runtime,
                                          const WindowOpener& open_window,
                                          const PresentOptions& options);

namespace detail {

// The device the window's adapter gives, with the surface configured for it.
struct PresentDevice {
  const platform::wgpu::Api* api = nullptr;
  std::unique_ptr<std::vector<std::string>> errors = std::make_unique<std::vector<std::string>>();
  WgpuOwned<platform::wgpu::Instance> instance;
  WgpuOwned<platform::wgpu::Surface> surface;
  WgpuOwned<platform::wgpu::Adapter> adapter;
  WgpuOwned<platform::wgpu::Device> device;
  WgpuOwned<platform::wgpu::Queue> queue;
  platform::wgpu::SurfaceConfiguration config;
  std::string backend;
  std::string gpu_name;

  PresentDevice() = default;
  PresentDevice(const PresentDevice&) = delete;
  PresentDevice& operator=(const PresentDevice&) = delete;
  // The surface goes before the device: dropping it detaches its swap chain from the device.
  ~PresentDevice() {
    if (surface && device) api->SurfaceUnconfigure(surface.get());
    surface.reset();
  }
  WgpuDeviceRef ref() const {
    return {api, instance.get(), device.get(), queue.get(), errors.get()};
  }
  void configure(std::uint32_t width, std::uint32_t height) {
    config.width = std::max<std::uint32_t>(width, 1);
    config.height = std::max<std::uint32_t>(height, 1);
    api->SurfaceConfigure(surface.get(), &config);
  }
};

// Opens the instance, surface, adapter and device for the window and configures the surface in
// its preferred format (bgra8unorm when it cannot tell), vertical sync unless it is not asked
// and the surface can present at once. Throws WgpuError.
void open_present_device(PresentDevice& pd, const platform::wgpu::Api& api,
                         const platform::PresentWindow& window, std::uint32_t width,
                         std::uint32_t height, bool vsync);

inline constexpr double kTargetFrameMs = 1000.0 / 60.0;
inline constexpr double kDroppedFrameMs = 2.5 * kTargetFrameMs;
inline constexpr double kSafetyStopS = 0.5;
inline constexpr double kFrameCapPerSecond = 120.0;

struct PresentSize {
  double seconds = 3;
  std::uint32_t width = 640;
  std::uint32_t height = 360;
  std::uint32_t instances = 1;
};
PresentSize clamp_present(const PresentOptions& options);

// Frames of the fallback's offscreen check: 30 per whole second asked, at least 30.
int fallback_frames(double seconds);

// What the frame callback counts: frames drawn, dropped frames and every frame time.
struct FrameTally {
  std::uint32_t drawn = 0;
  std::uint32_t dropped = 0;
  std::vector<double> frame_ms;
  void frame(double ms);  // a drawn frame; a slow one also counts as dropped
  void drop();            // a frame that could not be drawn
};

struct PresentFigures {
  std::string backend;
  std::string gpu_name;
  PresentSize size;
  FrameTally tally;
  double duration_s = 0;
};
GraphicsResult present_result(const PresentFigures& figures);
// The offscreen record turned into the on-screen check's fallback.
GraphicsResult fallback_result(GraphicsResult offscreen, const std::string& error);

// One frame on a window, in its steps. A frame counts as drawn only when its work was accepted
// and presented: a frame whose target, submit or present failed is dropped, and the run goes on.
enum class WindowFrame { drawn, no_surface, failed };
struct WindowFrameSteps {
  std::function<bool()> acquire;  // false: the surface gave no texture this time
  std::function<void()> prepare;  // the frame's own targets (depth); throws when they cannot be had
  std::function<bool()> submit;   // false (or a throw): the device refused the frame's work
  std::function<bool()> present;  // false: the surface refused to show it
};
WindowFrame window_frame(const WindowFrameSteps& steps);

// Records and submits the frame's work (or presents it) inside a validation scope: false when the
// device refused it, or reported an error of its own meanwhile.
bool submit_checked(const WgpuDeviceRef& dev, const std::function<void()>& record);

// The event loop's timing: a draw is due once asked for and the frame cap allows it; the loop
// ends at the safety stop.
class PresentPacer {
 public:
  using Clock = std::chrono::steady_clock;
  PresentPacer(Clock::time_point start, double seconds,
               double frames_per_second = kFrameCapPerSecond,
               double safety_margin_s = kSafetyStopS);
  bool past_safety_stop(Clock::time_point now) const;
  bool draw_due(Clock::time_point now) const;
  void drew(Clock::time_point now);  // a draw ran; the next waits for request()
  void request() { requested_ = true; }
  // The event loop itself: polls the window, draws when due, idles `idle` between checks; ends at
  // the safety stop, when the window is closed or when a frame says so (draw_frame returns false).
  void run(platform::PresentWindow& window, Clock::duration idle,
           const std::function<bool()>& draw_frame);

 private:
  Clock::time_point safety_stop_;
  Clock::duration frame_interval_;
  Clock::time_point last_draw_{};
  bool drew_once_ = false;
  bool requested_ = false;
};

// The frame loop on an opened device and window: draws and presents until the time, the stop
// test or the window ends it.
PresentFigures present_frames(PresentDevice& pd, platform::PresentWindow& window,
                              const Cubes3d& cubes, const PresentSize& size, const StopTest& stop);

}  // namespace detail
}  // namespace orvo::engines
