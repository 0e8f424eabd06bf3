// The on-screen 3D check: clamps, frame counting, the record, the pacing, the fallback when no
// window can be had; on Dawn + SwiftShader the window under a private Xvfb and the real fallback.
#include "engines/gpu_engine_wgpu_present.h"

#include <gtest/gtest.h>

#include "engines/testing/wgpu_swiftshader.h"
#include "engines/testing/xvfb.h"
#include "testing/test_util.h"

namespace orvo::engines {
namespace {

using std::chrono::milliseconds;

// Pins the on-screen 3D check from its small parts up to a whole run. The first tests feed the
// clamps, the tally and record, the steps of one window frame and the pacer with made-up values
// and times, so they need no GPU, display or sleeping. Two more drive the suite with stub openers
// to fix which failures raise WgpuError. The device tests at the end run on SwiftShader: one
// without a display, one in a window under Xvfb, and one that builds its own mismatched pipeline
// so that its draws fail.
TEST(PresentSuite, SizesAndSecondsAreClamped) {
  struct Case {
    PresentOptions in;
    double seconds;
    std::uint32_t width, height, instances;
  };
  const Case cases[] = {
      {{.seconds = 1, .width = 4000, .height = 4000, .instances = 0}, 3, 1920, 1080, 1},
      {{.seconds = 100, .width = 10, .height = 10, .instances = 999}, 60, 640, 360, 512},
      {{}, 12, 1280, 720, 96},
  };
  for (const auto& c : cases) {
    const auto got = detail::clamp_present(c.in);
    EXPECT_EQ(got.seconds, c.seconds);
    EXPECT_EQ(std::tie(got.width, got.height, got.instances),
              std::tie(c.width, c.height, c.instances));
  }
  // The values fit 30 frames for each whole second, with the fraction dropped and one second as
  // the least: 12.9 gives 12 * 30 = 360, and 0.5 gives 30 rather than 0.
  EXPECT_EQ(detail::fallback_frames(3.0), 90);
  EXPECT_EQ(detail::fallback_frames(12.9), 360);
  EXPECT_EQ(detail::fallback_frames(0.5), 30);
}

// The tally takes three drawn frames and one drop, and the record derives its rates from them.
// Drops alone do not fail the check: passed stays true with two of them.
TEST(PresentSuite, RecordCountsFramesTimesAndDrops) {
  detail::PresentFigures f;
  f.backend = "SwiftShader Device (Vulkan)";
  f.gpu_name = "SwiftShader Device";
  f.size = {3, 1280, 720, 96};
  f.tally.frame(10.0);
  f.tally.frame(50.0);  // above 41.67 ms: drawn and dropped
  f.tally.frame(20.0);
  f.tally.drop();  // no surface texture
  f.duration_s = 3.0004;
  const GraphicsResult r = detail::present_result(f);
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.items()) keys.push_back(k);
  // Keys are compared as an ordered list, so adding, removing or moving one in the record breaks
  // this test.
  EXPECT_EQ(keys, (std::vector<std::string>{"backend", "gpu_name", "frames", "frames_completed",
                                            "instances", "triangles", "resolution", "duration_s",
                                            "fps", "frame_time_avg_ms", "frame_time_max_ms",
                                            "frames_dropped", "present", "paths", "passed"}));
  EXPECT_EQ(r["frames"], 3);
  // Twelve triangles per instance: 3 frames * 96 * 12 = 3456.
  EXPECT_EQ(r["triangles"], 3 * 96 * 12);
  EXPECT_EQ(r["duration_s"], 3.0);
  // 3 frames / 3.0004 s is 0.99987 and (10 + 50 + 20) / 3 is 26.667, so these exact comparisons
  // rely on the record rounding its figures.
  EXPECT_EQ(r["fps"], 1.0);
  EXPECT_EQ(r["frame_time_avg_ms"], 26.67);
  EXPECT_EQ(r["frame_time_max_ms"], 50.0);
  // The 50 ms frame counts here as well as in frames; the other drop drew nothing and adds to this
  // figure alone.
  EXPECT_EQ(r["frames_dropped"], 2);
  EXPECT_EQ(r["present"], true);
  EXPECT_EQ(r["passed"], true);

  // A run without a frame has no longest time, so the maximum is null, while the average is a
  // plain 0.0.
  detail::PresentFigures none;
  none.size = f.size;
  const GraphicsResult stopped = detail::present_result(none);
  EXPECT_EQ(stopped["frames"], 0);
  EXPECT_EQ(stopped["passed"], false);
  EXPECT_EQ(stopped["frame_time_avg_ms"], 0.0);
  EXPECT_TRUE(stopped["frame_time_max_ms"].is_null());
}

// Runs window_frame on stub steps. A WgpuError thrown by prepare or submit must come back as
// WindowFrame::failed, since an exception that got out would fail the test.
TEST(PresentSuite, AFrameCountsOnlyWhenItsWorkWasAcceptedAndPresented) {
  using detail::WindowFrame;
  struct Case {
    const char* what;
    bool surface, depth_ok, submit_ok, submit_throws, present_ok;
    WindowFrame want;
    bool presented;  // a texture taken always goes back to the surface
  };
  // Each row after the first breaks one step and leaves the rest good, so the result can be put
  // down to that step; "submit threw" keeps submit_ok true for this reason. With no texture
  // acquired there is nothing to give back, so that row alone expects no present call.
  const Case cases[] = {
      {"drawn", true, true, true, false, true, WindowFrame::drawn, true},
      {"no surface texture", false, true, true, false, true, WindowFrame::no_surface, false},
      {"depth target refused", true, false, true, false, true, WindowFrame::failed, true},
      {"submit refused", true, true, false, false, true, WindowFrame::failed, true},
      {"submit threw", true, true, true, true, true, WindowFrame::failed, true},
      {"present refused", true, true, true, false, false, WindowFrame::failed, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool presented = false;
    bool submitted = false;
    detail::WindowFrameSteps steps;
    steps.acquire = [&] { return c.surface; };
    steps.prepare = [&] {
      if (!c.depth_ok) throw WgpuError("falha ao criar a textura WebGPU: memória insuficiente");
    };
    steps.submit = [&] {
      submitted = true;
      if (c.submit_throws) throw WgpuError("falha no dispositivo WebGPU");
      return c.submit_ok;
    };
    steps.present = [&] {
      // Records the call, not its success: a refused present still counts as the texture handed
      // back.
      presented = true;
      return c.present_ok;
    };
    EXPECT_EQ(detail::window_frame(steps), c.want);
    EXPECT_EQ(presented, c.presented);
    // A frame whose depth target could not be had is not drawn without one.
    if (!c.depth_ok) {
      EXPECT_FALSE(submitted);
    }
  }
}

// Times are offsets from one t0 passed in by hand, so the limits are tested exactly and without
// waiting.
TEST(PresentSuite, PacerAsksForRequestedDrawsAtMost120ASecondAndStopsHalfASecondLate) {
  const auto t0 = detail::PresentPacer::Clock::now();
  detail::PresentPacer pacer(t0, 3.0);
  EXPECT_FALSE(pacer.draw_due(t0));
  pacer.request();
  EXPECT_TRUE(pacer.draw_due(t0));
  // drew uses up the request, so the passing of time alone does not make another draw due.
  pacer.drew(t0);
  EXPECT_FALSE(pacer.draw_due(t0 + milliseconds(20)));  // nothing asked
  pacer.request();
  // 1/120 s is 8.33 ms, so 8 ms is too soon and 9 ms is enough. The refusal leaves the request
  // standing: the next line passes without a new one.
  EXPECT_FALSE(pacer.draw_due(t0 + milliseconds(8)));  // under 1/120 s since the last
  EXPECT_TRUE(pacer.draw_due(t0 + milliseconds(9)));
  // 3.0 s asked plus 0.5 s of grace puts the stop at 3500 ms, that instant included.
  EXPECT_FALSE(pacer.past_safety_stop(t0 + milliseconds(3499)));
  EXPECT_TRUE(pacer.past_safety_stop(t0 + milliseconds(3500)));
}

// The opener yields no window, a false flag and a reason. The suite must then throw, not fall back
// to the offscreen check, and carry the reason after its own prefix.
TEST(PresentSuite, AWindowThatFailsAfterTheFacilityStartedIsAnError) {
  // A table with nothing filled in is enough to give the runtime an api pointer, so it is not
  // taken for a missing library. The runtime points at this local, which must outlive the run.
  const platform::wgpu::Api api{};
  platform::WebGpuRuntime runtime;
  runtime.api = &api;
  const auto failing = [](const std::string&, int, int) {
    return platform::PresentWindowOpen{nullptr, false, "sem visual"};
  };
  try {
    run_graphics_present_suite(runtime, failing, {});
    // Reached when the suite returns normally; without it a missing throw would skip the catch and
    // the test would pass.
    ADD_FAILURE() << "no error";
  } catch (const WgpuError& e) {
    EXPECT_EQ(std::string(e.what()), "falha ao abrir a janela 3D: sem visual");
  }
}

// With no api set the suite must throw before it asks for a window; the flag shows that the opener
// was not called. The check covers the exception's type, not its text.
TEST(PresentSuite, WithoutWebGpuTheFallbackReportsTheMissingLibrary) {
  platform::WebGpuRuntime runtime;
  runtime.error = "biblioteca WebGPU não encontrada";
  bool opened = false;
  const auto opener = [&](const std::string&, int, int) {
    opened = true;
    return platform::PresentWindowOpen{};
  };
  EXPECT_THROW(run_graphics_present_suite(runtime, opener, {}), WgpuError);
  EXPECT_FALSE(opened);
}

// With both display variables unset, the real opener has no window to give, and the suite renders
// offscreen and leaves the reason in present_fallback.
TEST(PresentSuiteDevice, WithoutADisplayItFallsBackToTheOffscreenCheck) {
  REQUIRE_WEBGPU();
  const orvo::testing::ScopedEnv no_x("DISPLAY", std::nullopt);
  const orvo::testing::ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
  int asked = 0;
  const GraphicsResult r =
      run_graphics_present_suite(testing::runtime_on_swiftshader(), platform::open_present_window,
                                 {.seconds = 3,
                                  .width = 640,
                                  .height = 360,
                                  .instances = 8,
                                  .stop_event = [&] { return ++asked > 4; },
                                  .backend = "auto"});
  EXPECT_EQ(r["present"], false);
  // rfind from position 0 can match at the start alone, so this tests a prefix and leaves the
  // platform's own reason open.
  EXPECT_EQ(r["present_fallback"].get<std::string>().rfind("sem janela: ", 0), 0u)
      << r["present_fallback"];
  // The stop test answers true from its fifth call, so four of the 90 planned frames (3 s at 30 a
  // second) are completed. Stopping early still passes.
  EXPECT_EQ(r["frames"], 90);
  EXPECT_EQ(r["frames_completed"], 4);
  EXPECT_EQ(r["resolution"], "640x360");
  EXPECT_EQ(r["passed"], true);
}

TEST(PresentSuiteDevice, UnderXvfbTheWindowOpensAndCountsPresentedFrames) {
  REQUIRE_WEBGPU();
  const testing::Xvfb x;
  if (x.display().empty()) GTEST_SKIP() << "Xvfb não pôde ser iniciado";
  const orvo::testing::ScopedEnv display("DISPLAY", x.display());
  // Cleared so that a Wayland session on the host cannot be picked over the Xvfb display.
  const orvo::testing::ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
  const auto start = std::chrono::steady_clock::now();
  const GraphicsResult r =
      run_graphics_present_suite(testing::runtime_on_swiftshader(), platform::open_present_window,
                                 {.seconds = 3, .width = 640, .height = 360, .instances = 16});
  // Wall time of the whole call, set-up included, so its limit is far looser than the 3.5 s stop.
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r["present"], true) << r.dump();
  EXPECT_FALSE(r.contains("present_fallback"));
  EXPECT_NE(r["backend"].get<std::string>().find("SwiftShader"), std::string::npos) << r["backend"];
  EXPECT_GT(r["frames"].get<int>(), 0);
  EXPECT_EQ(r["resolution"], "640x360");
  EXPECT_FALSE(r["frame_time_max_ms"].is_null());
  EXPECT_EQ(r["passed"], true);
  // Three seconds asked; the safety stop bounds the loop at 3.5 s plus set-up.
  EXPECT_GE(r["duration_s"].get<double>(), 2.9);
  EXPECT_LT(took, 30.0);
}

// Every frame's render pass is refused (a pipeline built for another colour format than the
// surface's): the window ran, but nothing was drawn, so the check does not pass.
TEST(PresentSuiteDevice, ARunWhoseDrawsAllFailIsNotAPass) {
  REQUIRE_WEBGPU();
  const testing::Xvfb x;
  if (x.display().empty()) GTEST_SKIP() << "Xvfb não pôde ser iniciado";
  const orvo::testing::ScopedEnv display("DISPLAY", x.display());
  const orvo::testing::ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
  // Takes the steps by hand, because the mismatched pipeline has to be put in between opening the
  // device and running the frames.
  auto opened = platform::open_present_window("teste", 640, 360);
  ASSERT_TRUE(opened.window) << opened.error;
  const detail::PresentSize size{3, 640, 360, 16};
  detail::PresentFigures figures;
  {
    // Declared before the cubes so that it is destroyed after them, and inside this block so that
    // both are gone while the window still exists.
    detail::PresentDevice pd;
    detail::open_present_device(pd, *testing::runtime_on_swiftshader().api, *opened.window,
                                size.width, size.height, true);
    const auto other = pd.config.format == platform::wgpu::TextureFormat::RGBA8Unorm
                           ? platform::wgpu::TextureFormat::BGRA8Unorm
                           : platform::wgpu::TextureFormat::RGBA8Unorm;
    const detail::Cubes3d cubes =
        detail::build_cubes(pd.ref(), other, detail::CubeTexture::Present);
    figures = detail::present_frames(pd, *opened.window, cubes, size, {});
  }
  // Both checks matter: zero drawn would also hold for a loop that attempted no frame.
  EXPECT_EQ(figures.tally.drawn, 0u);
  EXPECT_GT(figures.tally.dropped, 0u);
  const GraphicsResult r = detail::present_result(figures);
  EXPECT_EQ(r["frames"], 0);
  EXPECT_EQ(r["passed"], false);
}

}  // namespace
}  // namespace orvo::engines
