// The Hard Stress run on a real implementation (Dawn on SwiftShader): offscreen for its shortest
// length, in a window under a private Xvfb, and the real fallback without a display. Skipped
// after checking the missing-library state where the library is absent.
#include <gtest/gtest.h>

#include "engines/gpu_engine_wgpu_hard_stress.h"
#include "engines/testing/wgpu_swiftshader.h"
#include "engines/testing/xvfb.h"
#include "testing/test_util.h"

namespace orvo::engines {
namespace {

// No GPU figures on this machine: the run must still go its length.
HardStressTelemetry no_telemetry() { return {}; }

// Both full-length runs end here, so it holds what does not depend on the display mode. The tenth
// of a second below 15.0 leaves room for timing, and "telem N/D" follows from no_telemetry giving
// no figures.
void expect_ran_its_length(const HardStressResult& r) {
  EXPECT_GT(r["frames"].get<int>(), 0) << r.dump();
  // The backend text must name SwiftShader, or the run went to some other adapter of the machine.
  EXPECT_NE(r["backend"].get<std::string>().find("SwiftShader"), std::string::npos) << r["backend"];
  EXPECT_EQ(r["planned_s"], 15.0);
  EXPECT_GE(r["duration_s"].get<double>(), 14.9);
  EXPECT_EQ(r["completed_planned"], true);
  EXPECT_EQ(r["passed"], true);
  EXPECT_GT(r["vram_pressure_buffers"].get<int>(), 0);
  EXPECT_NE(r["message"].get<std::string>().find(" frames · "), std::string::npos);
  EXPECT_NE(r["message"].get<std::string>().find("telem N/D"), std::string::npos);
}

TEST(HardStressDevice, ClosedRunDrawsIntoTwoTargetsForFifteenSeconds) {
  REQUIRE_WEBGPU();
  // The 5 s asked for are raised to the 15 s minimum, and 1280x720 gives way to 1920x1080 because
  // present is false.
  const HardStressResult r = run_hard_stress_gpu(
      testing::runtime_on_swiftshader(), platform::open_present_window,
      {.seconds = 5, .width = 1280, .height = 720, .present = false, .scene = "donut"},
      no_telemetry);
  expect_ran_its_length(r);
  EXPECT_EQ(r["display_mode"], "fechado");
  EXPECT_EQ(r["resolution"], "1920x1080");
  EXPECT_EQ(r["burn_loops"], 144.0);
  EXPECT_EQ(r["present"], false);
  EXPECT_EQ(r["message"].get<std::string>().rfind("Hard Stress GPU [FECHADO]: ", 0), 0u);
}

TEST(HardStressDevice, WindowRunUnderXvfbDrawsAndPresents) {
  REQUIRE_WEBGPU();
  const testing::Xvfb x;
  if (x.display().empty()) GTEST_SKIP() << "Xvfb não pôde ser iniciado";
  const orvo::testing::ScopedEnv display("DISPLAY", x.display());
  // With this variable removed, the private X display is the one left for the window to open on.
  const orvo::testing::ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
  const HardStressResult r = run_hard_stress_gpu(
      testing::runtime_on_swiftshader(), platform::open_present_window,
      {.seconds = 15, .width = 1280, .height = 720, .burn_loops = 64, .scene = "pixel"},
      no_telemetry);
  expect_ran_its_length(r);
  EXPECT_EQ(r["display_mode"], "aberto");
  EXPECT_EQ(r["present"], true);
  EXPECT_EQ(r["window_closed"], false);
  // The offscreen run would pass the length checks too; the absent present_fallback shows that the
  // window really opened.
  EXPECT_FALSE(r.contains("present_fallback"));
  EXPECT_EQ(r["message"].get<std::string>().rfind("Hard Stress GPU [ABERTO]: ", 0), 0u);
}

TEST(HardStressDevice, WithoutADisplayTheWindowModeFallsBackToTheClosedRun) {
  REQUIRE_WEBGPU();
  const orvo::testing::ScopedEnv no_x("DISPLAY", std::nullopt);
  const orvo::testing::ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
  // The loop asks once before each frame: asks 1 to 3 say go on and ask 4 stops, hence 3 frames.
  // run_closed asks once more for the stopped field, and the counter still answers true.
  int asked = 0;
  const HardStressResult r =
      run_hard_stress_gpu(testing::runtime_on_swiftshader(), platform::open_present_window,
                          {.seconds = 15,
                           .width = 1280,
                           .height = 720,
                           .stop_event = [&] { return ++asked > 3; },
                           .scene = "tess"},
                          no_telemetry);
  EXPECT_EQ(r["display_mode"], "fechado");
  EXPECT_EQ(r["present"], false);
  // The plan is made once, before the fallback, so the offscreen run keeps the size clamped for a
  // window.
  EXPECT_EQ(r["resolution"], "1280x720");  // the window mode's size
  EXPECT_EQ(r["frames"], 3);
  EXPECT_EQ(r["stopped"], true);
  EXPECT_EQ(r["present_fallback"].get<std::string>().rfind("sem janela GLFW: ", 0), 0u);
  const std::string message = r["message"];
  EXPECT_EQ(message.rfind("Hard Stress GPU [FECHADO]: cancelado pelo operador · Tessela", 0), 0u)
      << message;
  // 31 counts bytes, not characters: the middle dot takes two bytes in UTF-8.
  EXPECT_EQ(message.substr(message.size() - 31), " · fallback FECHADO (sem GLFW)");
}

}  // namespace
}  // namespace orvo::engines
