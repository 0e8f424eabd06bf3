// The Hard Stress run on a device: the offscreen loop into two targets and the window loop with
// its title, both holding extra video memory and bounding the frames the GPU has yet to finish.
#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include "common/numbers.h"
#include "common/text.h"
#include "engines/gpu_engine_wgpu_hard_stress.h"
#include "engines/gpu_hard_stress_draw.h"

namespace orvo::engines {
namespace {

namespace wgpu = platform::wgpu;
using SteadyClock = std::chrono::steady_clock;

// Joins the two as "SwiftShader Device (Vulkan)". With one part empty the other stands alone, and
// with both empty the result is empty, which run_closed then replaces.
std::string one_line(const std::string& name, const std::string& backend) {
  if (name.empty()) return backend;
  return backend.empty() ? name : name + " (" + backend + ")";
}

// Waits for the GPU every few submitted frames, so the queue never runs far ahead of it.
class InFlight {
 public:
  explicit InFlight(const WgpuDeviceRef& dev) : dev_(dev) {}
  // False when the GPU did not say it finished the frames submitted so far.
  bool submitted() {
    // With a limit of 3, calls 1 and 2 return at once and call 3 waits. The counter goes back to
    // zero before the wait, so a failed wait also starts a new group.
    if (++since_wait_ < HARD_STRESS.frames_in_flight) return true;
    since_wait_ = 0;
    return platform::wait_for_submitted_work(*dev_.api, dev_.instance, dev_.device, dev_.queue);
  }

 private:
  // Held by value, so the object does not depend on how long the caller's WgpuDeviceRef variable
  // lives.
  WgpuDeviceRef dev_;
  int since_wait_ = 0;
};

// The lambda copies dev because the returned factory can outlive the reference passed in. kCopyDst
// is required by the queue writes in touch_pressure.
BufferFactory pressure_factory(const WgpuDeviceRef& dev) {
  return [dev](std::int64_t size) {
    return create_wgpu_buffer(*dev.api, dev.instance, dev.device, size,
                              wgpu::buffer_usage::kStorage | wgpu::buffer_usage::kCopyDst);
  };
}

// 256 zero bytes at the head of each buffer; a write that fails is of no consequence.
void touch_pressure(const WgpuDeviceRef& dev, const std::vector<BufferHandle>& buffers) {
  static constexpr std::array<std::uint8_t, 256> kZeros{};
  // The scope catches validation errors of the writes below, which would otherwise reach the
  // device's uncaptured-error handling. It has to be popped before returning, since scopes stack
  // and an open one would swallow errors of later work.
  dev.api->DevicePushErrorScope(dev.device, wgpu::ErrorFilter::Validation);
  for (const auto& b : buffers) {
    dev.api->QueueWriteBuffer(dev.queue, static_cast<wgpu::Buffer>(b.get()), 0, kZeros.data(),
                              kZeros.size());
  }
  (void)detail::pop_error_scope(*dev.api, dev.instance, dev.device);
}

// Writes 16 bytes: seconds since the start, width, height and burn, in the order the shader reads
// them. A queue write takes effect before command buffers submitted after it, so this must come
// before submit_scene, and every pass of that frame sees the same values.
void write_frame_block(const WgpuDeviceRef& dev, const HardStressDraw& draw, double elapsed,
                       std::uint32_t width, std::uint32_t height, double burn) {
  const float block[] = {static_cast<float>(elapsed), static_cast<float>(width),
                         static_cast<float>(height), static_cast<float>(burn)};
  dev.api->QueueWriteBuffer(dev.queue, draw.frame_buffer.get(), 0, block, sizeof(block));
}

void encode_scene_pass(const wgpu::Api& api, wgpu::CommandEncoder encoder, wgpu::TextureView view,
                       const HardStressDraw& draw) {
  const auto& c = HARD_STRESS.clear;
  wgpu::RenderPassColorAttachment color;
  color.view = view;
  // Clearing means that nothing of the view's previous content is needed, while Store below keeps
  // the image so that it can be presented.
  color.load_op = wgpu::LoadOp::Clear;
  color.store_op = wgpu::StoreOp::Store;
  color.clear_value = {c[0], c[1], c[2], c[3]};
  wgpu::RenderPassDescriptor descriptor;
  descriptor.color_attachment_count = 1;
  descriptor.color_attachments = &color;
  const WgpuOwned<wgpu::RenderPassEncoder> pass(
      api.CommandEncoderBeginRenderPass(encoder, &descriptor), {api.RenderPassEncoderRelease});
  encode_hard_stress_draw(api, pass.get(), draw);
  // The pass must be ended before the command encoder is finished; releasing the handle does not
  // end it.
  api.RenderPassEncoderEnd(pass.get());
}

// Records one pass per view in one command list and submits it; false when the device refused.
bool submit_scene(const WgpuDeviceRef& dev, const HardStressDraw& draw,
                  std::initializer_list<wgpu::TextureView> views) {
  const wgpu::Api& api = *dev.api;
  // The lambda runs inside submit_checked, so errors from recording, finishing and submitting are
  // all covered by its one answer.
  return detail::submit_checked(dev, [&] {
    const WgpuOwned<wgpu::CommandEncoder> encoder(
        api.DeviceCreateCommandEncoder(dev.device, nullptr), {api.CommandEncoderRelease});
    // The offscreen run passes two views, so the scene is drawn twice in one submission and still
    // counts as one frame.
    for (const auto view : views) encode_scene_pass(api, encoder.get(), view, draw);
    const WgpuOwned<wgpu::CommandBuffer> commands(api.CommandEncoderFinish(encoder.get(), nullptr),
                                                  {api.CommandBufferRelease});
    const wgpu::CommandBuffer list[] = {commands.get()};
    api.QueueSubmit(dev.queue, 1, list);
  });
}

// The scene builder's name of the surface's format.
std::string format_name(wgpu::TextureFormat format) {
  // Looks the name up in reverse: each known name is turned into a format and compared, so the
  // name returned maps back to the surface's format when build_hard_stress_draw receives it.
  for (const std::string_view name :
       {"bgra8unorm", "rgba8unorm", "bgra8unorm-srgb", "rgba8unorm-srgb"}) {
    if (detail::texture_format(name) == format) return std::string(name);
  }
  return "formato " + std::to_string(static_cast<std::uint32_t>(format));
}

// Leaves start unset on purpose of the callers' order: both set it right before their loop, so
// device setup does not use up the run's length. In a window the size is later replaced by that of
// the real surface texture.
detail::HardStressState initial_state(const detail::HardStressPlan& plan) {
  detail::HardStressState s;
  s.scene = plan.scene;
  s.scene_label = plan.scene_label;
  s.width = plan.width;
  s.height = plan.height;
  return s;
}

// Builds its own device, two targets and the pressure buffers, then hands the per-frame work to
// run_closed_loop as callbacks. The locals are destroyed in reverse order, so ctx, declared before
// everything that uses its device, goes last.
HardStressResult run_closed(const platform::WebGpuRuntime& runtime, const detail::HardStressPlan& p,
                            const HardStressOptions& o, const TelemetryProbe& probe) {
  // An absent, blank or "auto" backend means any. " Vulkan " is reduced to "vulkan", which sets
  // both prefer_vulkan and the explicit backend; another name sets the backend alone.
  const std::string key = common::to_lower(common::trim(o.backend.value_or("")));
  const bool any = key.empty() || key == "auto";
  WgpuContextOptions context_options;
  context_options.prefer_vulkan = any || key == "vulkan";
  if (!any) context_options.backend = key;
  const WgpuContext ctx = create_wgpu_context(runtime, context_options);
  const WgpuDeviceRef dev = device_ref(ctx);
  const HardStressDraw draw = build_hard_stress_draw(dev, "rgba8unorm", p.scene, HARD_STRESS_WGSL,
                                                     HARD_STRESS.tess_divisions);
  const auto target1 =
      detail::texture_2d(dev, p.width, p.height, wgpu::TextureFormat::RGBA8Unorm,
                         wgpu::texture_usage::kRenderAttachment | wgpu::texture_usage::kCopySrc);
  const auto view1 = detail::view_of(dev, target1.get());
  // The handles keep the video memory taken, so the vector has to live until the loop is over. It
  // may hold less than asked when memory runs out.
  const std::vector<BufferHandle> pressure =
      detail::alloc_vram_pressure(pressure_factory(dev), HARD_STRESS.offscreen_pressure_mb);
  const auto target2 = detail::texture_2d(dev, p.width, p.height, wgpu::TextureFormat::RGBA8Unorm,
                                          wgpu::texture_usage::kRenderAttachment);
  const auto view2 = detail::view_of(dev, target2.get());
  touch_pressure(dev, pressure);

  detail::HardStressState s = initial_state(p);
  s.vram_pressure_buffers = pressure.size();
  const detail::TelemetrySampler sampler(probe, HARD_STRESS.telemetry_period_s);
  InFlight in_flight(dev);
  detail::ClosedLoopSteps steps;
  steps.clock = common::steady_seconds;
  // False from either step makes the loop count the frame as dropped, even where the submission
  // went through and the wait for the GPU failed.
  steps.frame = [&](double elapsed) {
    write_frame_block(dev, draw, elapsed, p.width, p.height, p.burn);
    if (!submit_scene(dev, draw, {view1.get(), view2.get()})) return false;
    return in_flight.submitted();
  };
  steps.sleep = [](double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  };
  // The loop, start and end.now must share one clock, because elapsed time is their difference.
  s.start = steps.clock();
  detail::run_closed_loop(s, p.seconds, o.stop_event, o.temp_limit_c, sampler, steps);

  detail::HardStressEnd end;
  end.display_mode = "fechado";
  end.backend = one_line(ctx.gpu_name, ctx.backend);
  // With neither a GPU name nor a backend reported, the result shows the backend asked for, or
  // "fechado" when none was.
  if (end.backend.empty()) end.backend = any ? "fechado" : key;
  end.gpu_name = ctx.gpu_name;
  end.seconds = p.seconds;
  end.burn = p.burn;
  // The loop does not say why it ended, so the event is asked again. It therefore has to keep
  // answering true once it has fired.
  end.stopped = o.stop_event && o.stop_event();
  end.temp_limit_c = o.temp_limit_c;
  end.now = steps.clock();
  return detail::finalize_result(s, end);
}

// The window's frame callback and the state it owns.
class WindowRun {
 public:
  // Everything but in_flight_ is held by reference and must outlive this object. The present
  // device must already be open, because in_flight_ takes its handles here.
  WindowRun(detail::PresentDevice& pd, platform::PresentWindow& window, const HardStressDraw& draw,
            const detail::HardStressPlan& plan, const HardStressOptions& options,
            const detail::TelemetrySampler& sampler, detail::HardStressState& state)
      : pd_(pd),
        window_(window),
        draw_(draw),
        plan_(plan),
        options_(options),
        sampler_(sampler),
        s_(state),
        in_flight_(pd.ref()) {}

  // False when the event loop is to stop.
  bool draw_frame() {
    const double frame_start = common::steady_seconds();
    if ((options_.stop_event && options_.stop_event()) || frame_start - s_.start >= plan_.seconds) {
      return false;
    }
    const wgpu::Api& api = *pd_.api;
    // The step lambdas share these locals by reference. The view is declared after the texture and
    // so is released before it.
    wgpu::SurfaceTexture current;
    WgpuOwned<wgpu::Texture> texture(nullptr, {api.TextureRelease});
    WgpuOwned<wgpu::TextureView> view;
    double frame_ms = 0;
    detail::WindowFrameSteps steps;
    steps.acquire = [&] {
      api.SurfaceGetCurrentTexture(pd_.surface.get(), &current);
      // Ownership is taken before the status is looked at, so a texture that came with a bad
      // status is released too. A suboptimal surface can still be drawn to and is accepted.
      texture.reset(current.texture);
      return texture && (current.status == wgpu::SurfaceTextureStatus::SuccessOptimal ||
                         current.status == wgpu::SurfaceTextureStatus::SuccessSuboptimal);
    };
    steps.prepare = [&] {
      view = detail::view_of(pd_.ref(), texture.get());
      // The real texture size can differ from the plan, as after a resize. It goes to the shader
      // and into the state; the planned size stands in when either side is zero.
      std::uint32_t w = api.TextureGetWidth(texture.get());
      std::uint32_t h = api.TextureGetHeight(texture.get());
      if (w == 0 || h == 0) w = plan_.width, h = plan_.height;
      s_.width = w;
      s_.height = h;
      write_frame_block(pd_.ref(), draw_, frame_start - s_.start, w, h, plan_.burn);
    };
    steps.submit = [&] {
      const bool ok = submit_scene(pd_.ref(), draw_, {view.get()});
      // Measured from the frame's start to the end of the submission, so presenting and the wait
      // in in_flight_ are left out: 0.016 s becomes 16 ms.
      frame_ms = (common::steady_seconds() - frame_start) * 1000.0;
      return ok;
    };
    steps.present = [&] {
      return detail::submit_checked(pd_.ref(), [&] { api.SurfacePresent(pd_.surface.get()); }) &&
             in_flight_.submitted();
    };
    switch (detail::window_frame(steps)) {
      case detail::WindowFrame::no_surface: {
        ++s_.dropped;
        // Enough frames without a surface are taken as the operator having closed the window,
        // which run_window reports as window_closed.
        if (++surface_failures_ >= HARD_STRESS.closed_after_surface_failures) {
          s_.user_closed = true;
          return false;
        }
        // Reconfigures to the current framebuffer size so that the next frame can get a surface. A
        // zero side, as in a minimised window, is skipped because a surface cannot be configured
        // to an empty size.
        const auto [w, h] = window_.framebuffer_size();
        if (w > 0 && h > 0)
          pd_.configure(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
        return true;
      }
      case detail::WindowFrame::failed:
        // A frame the device refused is dropped; only missing surfaces count towards a closed
        // window.
        ++s_.dropped;
        return true;
      case detail::WindowFrame::drawn:
        break;
    }
    s_.keep_frame_time(frame_ms);
    ++s_.frames;

    const double now = common::steady_seconds();
    // Telemetry and the title are refreshed once per period, not per frame. The first drawn frame
    // goes through because last_probe is still empty.
    if (s_.last_probe && now - *s_.last_probe < HARD_STRESS.telemetry_period_s) return true;
    const double fps = s_.title_fps();
    // This call also records the newest figures in s_, so it has to run before fmt_metrics builds
    // the title from them.
    if (detail::telemetry_due_and_hot(s_, now, sampler_, options_.temp_limit_c)) {
      s_.thermal_stop = true;
      return false;
    }
    // With 600 s planned and 30 s gone, the remaining time reads "9:30".
    window_.set_title("Hard Stress GPU [ABERTO·" + s_.scene_label + "] · " +
                      common::format_fixed(fps, 0) + " FPS · " + detail::fmt_metrics(s_) +
                      " · resta " + detail::fmt_remain(plan_.seconds - (now - s_.start)) +
                      " · pare no Orvo");
    return true;
  }

 private:
  detail::PresentDevice& pd_;
  platform::PresentWindow& window_;
  const HardStressDraw& draw_;
  const detail::HardStressPlan& plan_;
  const HardStressOptions& options_;
  const detail::TelemetrySampler& sampler_;
  detail::HardStressState& s_;
  InFlight in_flight_;
  // A total for the run, not a streak: drawn frames leave it as it is.
  int surface_failures_ = 0;
};

HardStressResult run_window(const platform::wgpu::Api& api, platform::PresentWindow& window,
                            const detail::HardStressPlan& p, const HardStressOptions& o,
                            const TelemetryProbe& probe) {
  detail::HardStressState s = initial_state(p);
  detail::HardStressEnd end;
  {
    // The block releases the sampler, the buffers, the draw and then the device with its surface
    // before returning, so that the caller can destroy the window afterwards. The state and the
    // end record stand outside because finalize_result needs them.
    detail::PresentDevice pd;
    detail::open_present_device(pd, api, window, p.width, p.height, o.vsync);
    const WgpuDeviceRef dev = pd.ref();
    // Built after the device is open because the pipeline has to match the format the surface was
    // configured with.
    const HardStressDraw draw = build_hard_stress_draw(
        dev, format_name(pd.config.format), p.scene, HARD_STRESS_WGSL, HARD_STRESS.tess_divisions);
    std::vector<BufferHandle> pressure =
        detail::alloc_vram_pressure(pressure_factory(dev), HARD_STRESS.window_pressure_mb);
    touch_pressure(dev, pressure);
    s.vram_pressure_buffers = pressure.size();

    const detail::TelemetrySampler sampler(probe, HARD_STRESS.telemetry_period_s);
    WindowRun run(pd, window, draw, p, o, sampler, s);
    // Two readings of the same moment: s.start in seconds for the elapsed time in draw_frame, and
    // a time point for the pacer.
    s.start = common::steady_seconds();
    const auto start = SteadyClock::now();
    detail::PresentPacer pacer(
        start, p.seconds, o.vsync ? HARD_STRESS.vsync_frame_cap_fps : HARD_STRESS.frame_cap_fps,
        HARD_STRESS.safety_stop_margin_s);
    // The pacer calls back for each frame and draw_frame answers false at the length, on a stop,
    // on heat or on a lost surface.
    pacer.run(window, std::chrono::microseconds(500), [&run] { return run.draw_frame(); });
    pressure.clear();
    end.backend = pd.backend.empty() ? "aberto" : pd.backend;
    end.gpu_name = pd.gpu_name;
  }
  end.display_mode = "aberto";
  end.seconds = p.seconds;
  end.burn = p.burn;
  end.vsync = o.vsync;
  end.present = true;
  end.stopped = o.stop_event && o.stop_event();
  end.temp_limit_c = o.temp_limit_c;
  // finalize_result can still report a closed window from a short duration alone, as the tests
  // show for 300 s of 600 s.
  end.window_closed = s.user_closed;
  end.now = common::steady_seconds();
  return detail::finalize_result(s, end);
}

}  // namespace

HardStressResult run_hard_stress_gpu(const HardStressOptions& options) {
  return run_hard_stress_gpu(platform::webgpu(), platform::open_present_window, options);
}

// Plans once, then chooses the path: offscreen when asked for, a window when one opens, and
// offscreen marked as a fallback when the library or the window facility is missing.
HardStressResult run_hard_stress_gpu(const platform::WebGpuRuntime& runtime,
                                     const WindowOpener& open_window,
                                     const HardStressOptions& options,
                                     const TelemetryProbe& probe) {
  const detail::HardStressPlan plan = detail::plan_hard_stress(options);
  if (!options.present) return run_closed(runtime, plan, options, probe);
  auto fallback = [&](const std::string& error) {
    HardStressResult r = run_closed(runtime, plan, options, probe);
    detail::mark_fallback(r, error);
    return r;
  };
  if (!runtime.api) return fallback(runtime.error);
  platform::PresentWindowOpen opened =
      open_window("Hard Stress GPU [ABERTO·" + plan.scene_label +
                      "] · iniciando… · pare no Orvo ou feche a janela",
                  static_cast<int>(plan.width), static_cast<int>(plan.height));
  if (!opened.window) {
    // Only a missing facility leads to the fallback. Another failure to open is thrown, so it is
    // not hidden behind an offscreen result.
    if (opened.facility_missing) return fallback(opened.error);
    throw WgpuError("falha ao abrir a janela do Hard Stress: " + opened.error);
  }
  HardStressResult r = run_window(*runtime.api, *opened.window, plan, options, probe);
  // By now run_window has released the surface, which must not outlive its window.
  opened.window.reset();
  return r;
}

namespace detail {

void run_closed_loop(HardStressState& s, double seconds, const StopTest& stop,
                     std::optional<double> temp_limit_c, const TelemetrySampler& sampler,
                     const ClosedLoopSteps& steps) {
  for (;;) {
    // Asked once per pass and before the frame, so a stop already raised at the start gives a run
    // of no frames.
    if (stop && stop()) return;
    const double t0 = steps.clock();
    // Failed frames come back here as well, so a device that refuses everything still ends at the
    // planned length.
    if (t0 - s.start >= seconds) return;
    bool ok = false;
    try {
      ok = steps.frame(t0 - s.start);
    } catch (const std::exception&) {
      ok = false;  // counted as dropped like a refused submit
    }
    if (!ok) {
      ++s.dropped;
      // The pause keeps a failing device from turning the loop into a busy spin.
      steps.sleep(HARD_STRESS.failed_frame_pause_s);
      continue;
    }
    // Covers the whole callback, so a frame that waited for the GPU in InFlight shows a longer
    // time than its neighbours.
    s.keep_frame_time((steps.clock() - t0) * 1000.0);
    ++s.frames;
    // Checked after the frame: a run that is too hot from the start still counts one frame.
    if (telemetry_due_and_hot(s, steps.clock(), sampler, temp_limit_c)) {
      s.thermal_stop = true;
      return;
    }
  }
}

}  // namespace detail
}  // namespace orvo::engines
