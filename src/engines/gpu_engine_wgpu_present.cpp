/*
 * Draws cubes into a window for a set time and turns the frame times into a result record, or runs
 * the offscreen suite when the WebGPU runtime or the window facility is missing. The entry point
 * clamps the options, opens window and device, builds the cubes and starts the loop. PresentPacer
 * decides when a draw is due; PresentRun draws it and keeps the tally that becomes the record.
 * Submitting and presenting both go through submit_checked, so a device error costs one frame and
 * not the run. Device objects must be released before the window they present to.
 */
#include "engines/gpu_engine_wgpu_present.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <thread>

#include "common/numbers.h"
#include "common/text.h"
#include "engines/gpu_engine_wgpu_graphics_steps.h"

namespace orvo::engines {
namespace {

namespace wgpu = platform::wgpu;
using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// The run state the frame callback owns.
class PresentRun {
 public:
  // The device, window, cubes and stop test are held by reference and must outlive the run; the
  // size and start time are copies.
  PresentRun(detail::PresentDevice& pd, const platform::PresentWindow& window,
             const detail::Cubes3d& cubes, const detail::PresentSize& size, const StopTest& stop,
             Clock::time_point start)
      : pd_(pd), window_(window), cubes_(cubes), size_(size), stop_(stop), start_(start) {}

  // Draws one frame and presents it; false when the loop is to stop.
  bool draw_frame() {
    // Checked before a surface texture is taken, so ending here leaves nothing to present or
    // release. An empty stop test is skipped.
    if ((stop_ && stop_()) || seconds_between(start_, Clock::now()) >= size_.seconds) return false;
    const wgpu::Api& api = *pd_.api;
    const auto frame_start = Clock::now();
    // The angle follows the count of drawn frames, not the clock, so a dropped frame does not
    // advance the motion. After 20 drawn frames it is 1.0 and the third value is 0.18 + 0.08 ×
    // sin(1), about 0.247.
    const double angle = 0.05 * tally.drawn;
    const float block[] = {static_cast<float>(angle), 0.08F,
                           static_cast<float>(0.18 + 0.08 * std::sin(angle)), 0.0F};
    // Queue order puts this write ahead of the draw submitted later in the same frame, so that
    // draw sees the new values.
    api.QueueWriteBuffer(pd_.queue.get(), cubes_.frame_buffer.get(), 0, block, sizeof(block));

    wgpu::SurfaceTexture current;
    api.SurfaceGetCurrentTexture(pd_.surface.get(), &current);
    // Owning the texture at once releases it on every return path, including the unusable one. It
    // is declared before the view, so the view goes first and the texture lasts past the present.
    const WgpuOwned<wgpu::Texture> texture(current.texture, {api.TextureRelease});
    const bool usable =
        texture && (current.status == wgpu::SurfaceTextureStatus::SuccessOptimal ||
                    current.status == wgpu::SurfaceTextureStatus::SuccessSuboptimal);
    if (!usable) {
      // A resized or lost surface takes the window's new size for the next frame.
      if (current.status == wgpu::SurfaceTextureStatus::Outdated ||
          current.status == wgpu::SurfaceTextureStatus::Lost) {
        const auto [w, h] = window_.framebuffer_size();
        // A minimised window can report a zero size; the old configuration is then kept and the
        // frame is only dropped.
        if (w > 0 && h > 0)
          pd_.configure(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
      }
      tally.drop();
      return true;
    }
    const auto view = detail::view_of(pd_.ref(), texture.get());
    // A depth attachment must match the colour texture in size, so the size is read from the
    // texture itself and not from the window.
    std::uint32_t w = api.TextureGetWidth(texture.get());
    std::uint32_t h = api.TextureGetHeight(texture.get());
    if (w == 0 || h == 0) w = size_.width, h = size_.height;
    detail::WindowFrameSteps steps;
    // The texture is already in hand here, so this step has nothing left to do and window_frame
    // goes straight on to prepare.
    steps.acquire = [] { return true; };
    steps.prepare = [&] { ensure_depth(w, h); };
    double frame_ms = 0;
    steps.submit = [&] {
      const bool ok = detail::submit_checked(pd_.ref(), [&] {
        detail::draw_cubes(pd_.ref(), cubes_, view.get(), depth_view_.get(),
                           {0.02, 0.03, 0.06, 1.0}, size_.instances);
      });
      // The time runs from before the uniform upload, so it includes any wait for the surface
      // texture, but it stops before the present. If drawing throws it stays 0, and that frame is
      // not tallied.
      frame_ms = std::chrono::duration<double, std::milli>(Clock::now() - frame_start).count();
      return ok;
    };
    steps.present = [&] {
      return detail::submit_checked(pd_.ref(), [&] { api.SurfacePresent(pd_.surface.get()); });
    };
    // A failed frame still returns true: only the stop test or the elapsed time ends the loop from
    // here.
    if (detail::window_frame(steps) != detail::WindowFrame::drawn) {
      tally.drop();
      return true;
    }
    tally.frame(frame_ms);
    return true;
  }

  detail::FrameTally tally;
  int depth_targets = 0;

 private:
  detail::PresentDevice& pd_;
  const platform::PresentWindow& window_;
  const detail::Cubes3d& cubes_;
  detail::PresentSize size_;
  const StopTest& stop_;
  Clock::time_point start_;
  WgpuOwned<wgpu::Texture> depth_;
  WgpuOwned<wgpu::TextureView> depth_view_;
  std::uint32_t depth_w_ = 0;
  std::uint32_t depth_h_ = 0;

  // A new depth target when the surface's size changed; a target that cannot be had is dropped
  // so the next frame asks again.
  void ensure_depth(std::uint32_t w, std::uint32_t h) {
    if (depth_ && w == depth_w_ && h == depth_h_) return;
    // The old target is released before the new one is requested, so the two need not be held
    // together. Zeroing the size as well makes a failed attempt look like no target at all.
    depth_view_.reset();
    depth_.reset();
    depth_w_ = depth_h_ = 0;
    // The new texture stays in a local until its view exists. If making the view throws, the local
    // releases it and depth_ remains empty.
    auto depth = detail::texture_2d(pd_.ref(), w, h, wgpu::TextureFormat::Depth24Plus,
                                    wgpu::texture_usage::kRenderAttachment);
    depth_view_ = detail::view_of(pd_.ref(), depth.get());
    depth_ = std::move(depth);
    depth_w_ = w;
    depth_h_ = h;
    ++depth_targets;
  }
};

GraphicsResult run_fallback(const platform::WebGpuRuntime& runtime, const PresentOptions& o,
                            const detail::PresentSize& size, const std::string& error) {
  // Case and outer spaces are ignored: " Vulkan " sets both the preference and the back-end name,
  // "dx12" sets only the name, and an absent value or "auto" sets only the Vulkan preference.
  const std::string key = common::to_lower(common::trim(o.backend.value_or("")));
  const bool any = key.empty() || key == "auto";
  WgpuContextOptions context_options;
  context_options.prefer_vulkan = any || key == "vulkan";
  if (!any) context_options.backend = key;
  const WgpuContext ctx = create_wgpu_context(runtime, context_options);
  OffscreenOptions offscreen;
  offscreen.frames = detail::fallback_frames(size.seconds);
  offscreen.width = static_cast<int>(size.width);
  offscreen.height = static_cast<int>(size.height);
  offscreen.instances = static_cast<int>(size.instances);
  offscreen.stop_event = o.stop_event;
  return detail::fallback_result(run_graphics_suite_wgpu(ctx, offscreen), error);
}

}  // namespace

GraphicsResult run_graphics_present_suite(const PresentOptions& options) {
  return run_graphics_present_suite(platform::webgpu(), platform::open_present_window, options);
}

GraphicsResult run_graphics_present_suite(const platform::WebGpuRuntime& runtime,
                                          const WindowOpener& open_window,
                                          const PresentOptions& options) {
  const detail::PresentSize size = detail::clamp_present(options);
  if (!runtime.api) return run_fallback(runtime, options, size, runtime.error);
  platform::PresentWindowOpen opened =
      open_window(std::string(PRESENT_WINDOW_TITLE), static_cast<int>(size.width),
                  static_cast<int>(size.height));
  if (!opened.window) {
    // Only a missing window facility leads to the offscreen check; a facility that is there but
    // fails to open the window is an error for the caller.
    if (opened.facility_missing) return run_fallback(runtime, options, size, opened.error);
    throw WgpuError("falha ao abrir a janela 3D: " + opened.error);
  }
  const platform::PresentWindow& window = *opened.window;

  // The figures sit outside the inner scope so that they survive it. Within it the cubes are
  // destroyed before the device and both before the window, also when something throws, since the
  // surface was created from that window.
  detail::PresentFigures figures;
  {
    detail::PresentDevice pd;
    detail::open_present_device(pd, *runtime.api, window, size.width, size.height, true);
    const detail::Cubes3d cubes =
        detail::build_cubes(pd.ref(), pd.config.format, detail::CubeTexture::Present);
    // submit_checked counts only errors added after it starts, so those left over from building
    // the cubes have to be dealt with before the first frame.
    detail::throw_device_errors(pd.ref());
    figures = detail::present_frames(pd, *opened.window, cubes, size, options.stop_event);
  }
  opened.window.reset();  // closing; nothing of it is needed for the record
  return detail::present_result(figures);
}

namespace detail {

// Each handle is stored in the caller's object as soon as it is made, so a throw midway leaves the
// clean-up to that object's destructor. The surface comes before the adapter because the adapter
// request names it.
void open_present_device(PresentDevice& pd, const wgpu::Api& api,
                         const platform::PresentWindow& window, std::uint32_t width,
                         std::uint32_t height, bool vsync) {
  pd.api = &api;
  pd.instance = WgpuOwned<wgpu::Instance>(api.CreateInstance(nullptr), {api.InstanceRelease});
  if (!pd.instance) throw WgpuError("WebGPU não pode ser carregado: wgpuCreateInstance falhou");
  pd.surface =
      WgpuOwned<wgpu::Surface>(window.create_surface(api, pd.instance.get()), {api.SurfaceRelease});
  if (!pd.surface) throw WgpuError("falha ao criar a superfície WebGPU da janela");
  // The adapter that can present to this window, whatever back-end was asked for.
  pd.adapter = WgpuOwned<wgpu::Adapter>(
      platform::request_adapter(api, pd.instance.get(), wgpu::PowerPreference::HighPerformance,
                                wgpu::BackendType::Undefined, pd.surface.get()),
      {api.AdapterRelease});
  if (!pd.adapter) throw WgpuError("nenhum adaptador WebGPU apresenta nesta janela");
  wgpu::AdapterInfo info;
  // If the query fails, name and back-end stay empty and present_frames puts "GPU" and "present"
  // in their place.
  if (api.AdapterGetInfo(pd.adapter.get(), &info) == wgpu::kStatusSuccess) {
    pd.gpu_name = common::trim(platform::to_string(info.device));
    const std::string backend = detail::backend_name(info.backend_type);
    pd.backend = pd.gpu_name.empty() ? backend
                 : backend.empty()   ? pd.gpu_name
                                     : pd.gpu_name + " (" + backend + ")";
    // The strings in info belong to the API, so they are freed only after the name has been copied
    // out.
    api.AdapterInfoFreeMembers(info);
  }

  wgpu::DeviceDescriptor descriptor;
  descriptor.uncaptured_error_callback_info.callback = detail::on_uncaptured_error;
  // The callback gets the raw address of the error list. The list is a separate heap object
  // declared before the device in PresentDevice, so it is destroyed after it.
  descriptor.uncaptured_error_callback_info.userdata1 = pd.errors.get();
  std::string why;
  pd.device = WgpuOwned<wgpu::Device>(
      platform::request_device(api, pd.instance.get(), pd.adapter.get(), descriptor, why),
      {api.DeviceRelease});
  if (!pd.device) {
    throw WgpuError("falha ao abrir o dispositivo WebGPU" + (why.empty() ? "" : ": " + why));
  }
  pd.queue = WgpuOwned<wgpu::Queue>(api.DeviceGetQueue(pd.device.get()), {api.QueueRelease});

  // The surface's preferred format for this adapter; bgra8unorm when it cannot tell.
  wgpu::SurfaceCapabilities caps;
  wgpu::TextureFormat format = wgpu::TextureFormat::BGRA8Unorm;
  // Fifo waits for vertical sync and is the mode a WebGPU surface has to support, so it holds when
  // the query fails or Immediate is not offered.
  wgpu::PresentMode present_mode = wgpu::PresentMode::Fifo;
  if (api.SurfaceGetCapabilities(pd.surface.get(), pd.adapter.get(), &caps) ==
      wgpu::kStatusSuccess) {
    if (caps.format_count > 0 && caps.formats) format = caps.formats[0];
    // Without vertical sync, drawing as fast as possible where the surface offers it.
    for (std::size_t i = 0; !vsync && caps.present_modes && i < caps.present_mode_count; ++i) {
      if (caps.present_modes[i] == wgpu::PresentMode::Immediate)
        present_mode = caps.present_modes[i];
    }
    api.SurfaceCapabilitiesFreeMembers(caps);
  }
  pd.config.device = pd.device.get();
  pd.config.format = format;
  pd.config.alpha_mode = wgpu::CompositeAlphaMode::Opaque;
  pd.config.present_mode = present_mode;
  // Width and height fall back separately to the requested size when the window reports zero. The
  // framebuffer size is preferred because it is in pixels, which can differ from window units on
  // scaled displays.
  const auto [w, h] = window.framebuffer_size();
  pd.configure(w > 0 ? static_cast<std::uint32_t>(w) : width,
               h > 0 ? static_cast<std::uint32_t>(h) : height);
}

PresentFigures present_frames(PresentDevice& pd, platform::PresentWindow& window,
                              const Cubes3d& cubes, const PresentSize& size, const StopTest& stop) {
  PresentFigures figures;
  figures.size = size;
  const auto start = Clock::now();
  PresentRun run(pd, window, cubes, size, stop, start);
  // The pacer gets the same start as the run. With 12 seconds asked, draw_frame ends the loop at
  // the first draw due after 12 s, and the pacer's own limit at 12.5 s covers a loop in which no
  // draw comes due.
  PresentPacer pacer(start, size.seconds);
  pacer.run(window, std::chrono::milliseconds(1), [&run] { return run.draw_frame(); });
  figures.duration_s = seconds_between(start, Clock::now());
  figures.tally = std::move(run.tally);
  figures.backend = pd.backend.empty() ? "present" : pd.backend;
  figures.gpu_name = pd.gpu_name.empty() ? "GPU" : pd.gpu_name;
  return figures;
}

// When prepare throws, submit is skipped but present is still called, and the result is failed
// whatever present returns. Without a texture nothing else runs, as there is nothing to give back.
WindowFrame window_frame(const WindowFrameSteps& steps) {
  if (!steps.acquire()) return WindowFrame::no_surface;
  bool accepted = false;
  try {
    steps.prepare();
    accepted = steps.submit();
  } catch (const std::exception&) {
    accepted = false;
  }
  // The texture taken goes back to the surface even when the frame failed, so the next one can
  // be had.
  const bool shown = steps.present();
  return accepted && shown ? WindowFrame::drawn : WindowFrame::failed;
}

bool submit_checked(const WgpuDeviceRef& dev, const std::function<void()>& record) {
  // The count taken here separates errors already listed from those this call causes: with 2
  // before and 3 after, the call fails and the list is cut back to 2.
  const std::size_t before = dev.device_errors ? dev.device_errors->size() : 0;
  dev.api->DevicePushErrorScope(dev.device, wgpu::ErrorFilter::Validation);
  try {
    record();
  } catch (...) {
    (void)pop_error_scope(*dev.api, dev.instance, dev.device);
    throw;
  }
  // The pop comes before the list is measured, so an error that arrives during the pop is counted
  // as well.
  const bool refused = pop_error_scope(*dev.api, dev.instance, dev.device).has_value();
  // An error outside the scope (an out-of-memory or internal one) fails the frame just the same;
  // it is taken off the list so that it is not laid on a later step.
  const bool reported = dev.device_errors && dev.device_errors->size() > before;
  if (reported) dev.device_errors->resize(before);
  return !refused && !reported;
}

PresentSize clamp_present(const PresentOptions& o) {
  // The finite test comes first because clamping NaN would give NaN back. So 1 becomes 3, 200
  // becomes 60, and NaN or infinity becomes 12.
  const double seconds = std::isfinite(o.seconds) ? std::clamp(o.seconds, 3.0, 60.0) : 12.0;
  return {seconds, static_cast<std::uint32_t>(std::clamp(o.width, 640, 1920)),
          static_cast<std::uint32_t>(std::clamp(o.height, 360, 1080)),
          static_cast<std::uint32_t>(std::clamp(o.instances, 1, 512))};
}

int fallback_frames(double seconds) {
  // Fractions are cut off before multiplying: 12.7 seconds give 360 frames, and 0.5 gives the
  // floor of 30. The cast needs a finite value, which clamp_present provides.
  return std::max(30, 30 * static_cast<int>(std::trunc(seconds)));
}

void FrameTally::frame(double ms) {
  frame_ms.push_back(ms);
  // The limit is 2.5 × 16.67, about 41.7 ms. A 50 ms frame raises both counters, so drawn plus
  // dropped can exceed the number of frames tried.
  if (ms > kDroppedFrameMs) ++dropped;
  ++drawn;
}

void FrameTally::drop() { ++dropped; }

GraphicsResult present_result(const PresentFigures& f) {
  const auto& t = f.tally;
  // The frame rate is worked out from this rounded duration so that the record agrees with itself.
  // A run under half a millisecond rounds to 0 and gets a null rate instead of a division by zero.
  const double duration = common::round_half_even(f.duration_s, 3);
  const double avg =
      t.frame_ms.empty()
          ? 0.0
          : std::accumulate(t.frame_ms.begin(), t.frame_ms.end(), 0.0) / t.frame_ms.size();
  GraphicsResult r;
  r["backend"] = f.backend;
  r["gpu_name"] = f.gpu_name;
  r["frames"] = t.drawn;
  r["frames_completed"] = t.drawn;
  r["instances"] = f.size.instances;
  // Each cube has 12 triangles, two per face, so 600 frames of 96 cubes make 691,200. The cast
  // comes first so that the whole product is computed in 64 bits.
  r["triangles"] = static_cast<std::int64_t>(t.drawn) * f.size.instances * 12;
  // This is the clamped size that was requested; a surface resized during the run does not change
  // it.
  r["resolution"] = fmt::format("{}x{}", f.size.width, f.size.height);
  r["duration_s"] = duration;
  r["fps"] = duration > 0 ? GraphicsResult(common::round_half_even(t.drawn / duration, 1))
                          : GraphicsResult(nullptr);
  r["frame_time_avg_ms"] = common::round_half_even(avg, 2);
  r["frame_time_max_ms"] = t.frame_ms.empty()
                               ? GraphicsResult(nullptr)
                               : GraphicsResult(common::round_half_even(
                                     *std::max_element(t.frame_ms.begin(), t.frame_ms.end()), 2));
  r["frames_dropped"] = t.dropped;
  r["present"] = true;
  r["paths"] = {"vertex shader", "fragment shader", "texture sampling", "depth buffer",
                "swapchain present"};
  // One drawn frame is enough to pass; dropped frames are reported but do not fail the check.
  r["passed"] = t.drawn > 0;
  return r;
}

GraphicsResult fallback_result(GraphicsResult offscreen, const std::string& error) {
  // Only these two keys are written, so the pass flag and figures remain those of the offscreen
  // run.
  offscreen["present"] = false;
  offscreen["present_fallback"] = "sem janela: " + error;
  return offscreen;
}

PresentPacer::PresentPacer(Clock::time_point start, double seconds, double frames_per_second,
                           double safety_margin_s)
    : safety_stop_(start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(seconds + safety_margin_s))),
      frame_interval_(std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(1.0 / frames_per_second))) {}

bool PresentPacer::past_safety_stop(Clock::time_point now) const { return now >= safety_stop_; }

bool PresentPacer::draw_due(Clock::time_point now) const {
  if (!requested_) return false;
  // The first draw skips the interval test, since last_draw_ holds no real time until drew has
  // run.
  if (!drew_once_) return true;
  return now - last_draw_ >= frame_interval_;
}

void PresentPacer::drew(Clock::time_point now) {
  last_draw_ = now;
  drew_once_ = true;
  requested_ = false;
}

void PresentPacer::run(platform::PresentWindow& window, Clock::duration idle,
                       const std::function<bool()>& draw_frame) {
  request();
  for (;;) {
    // Events are polled on each pass, even when no draw is due, so the window stays responsive and
    // a close request is seen before the next draw.
    window.poll_events();
    const auto now = Clock::now();
    if (past_safety_stop(now) || window.close_requested()) return;
    if (!draw_due(now)) {
      std::this_thread::sleep_for(idle);
      continue;
    }
    // Marked before drawing, so the interval runs from start to start: after a 10 ms draw the next
    // is due at once, while after a 3 ms draw the loop idles for roughly the remaining 5 ms.
    drew(now);
    if (!draw_frame()) return;
    // drew cleared the request, so without a new one no further draw would come due and the loop
    // would idle until the safety stop.
    request();
  }
}

}  // namespace detail
}  // namespace orvo::engines
