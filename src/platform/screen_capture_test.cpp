/*
 * Checks the sizing decisions against literal readings and rectangles, so those cases need no real
 * display. The metrics are table-driven, the rectangle rules are probed at and around their
 * thresholds, and the last test calls the two window functions with no window to find.
 */
#include "platform/screen_capture.h"

#include <gtest/gtest.h>

namespace orvo::platform {
namespace {

TEST(DisplayMetrics, FromTheSystemsReadings) {
  struct Case {
    const char* name;
    DisplayReadings readings;
    DisplayMetrics want;
  };
  // The first two rows show the real size overruling the window's DPI: 96 becomes 144 because 2560
  // / 1707 is about 1.5, and 144 becomes 96 because both widths are 2560. The later rows have no
  // desktop size, so the DPI sets the scale, and physical sizes are derived only where a logical
  // width exists.
  const Case cases[] = {
      {"a process the system scales at 150 %",
       {.system_cx = 1707,
        .system_cy = 1067,
        .horzres = 1707,
        .vertres = 1067,
        .desktop_horzres = 2560,
        .desktop_vertres = 1600,
        .logpixelsx = 96,
        .window_dpi = 96},
       {1707, 1067, 2560, 1600, 144, 2560 / 1707.0}},
      {"a DPI-aware process on the same screen",
       {.system_cx = 2560,
        .system_cy = 1600,
        .horzres = 2560,
        .vertres = 1600,
        .desktop_horzres = 2560,
        .desktop_vertres = 1600,
        .logpixelsx = 144,
        .window_dpi = 144},
       {2560, 1600, 2560, 1600, 96, 1.0}},
      {"no real size: the monitor's DPI, physical size derived",
       {.system_cx = 1280, .system_cy = 800, .monitor_dpi_asked = true, .monitor_dpi = 120},
       {1280, 800, 1600, 1000, 120, 1.25}},
      {"the monitor call failed",
       {.system_cx = 1920, .system_cy = 1080, .monitor_dpi_asked = true},
       {1920, 1080, 1920, 1080, 96, 1.0}},
      {"no DPI call at all: the screen context's", {.logpixelsx = 192}, {0, 0, {}, {}, 192, 2.0}},
      {"a window DPI of zero counts as 96", {.window_dpi = 0}, {0, 0, {}, {}, 96, 1.0}},
  };
  for (const auto& c : cases) {
    const DisplayMetrics got = display_metrics_from(c.readings);
    EXPECT_EQ(got.logical_w, c.want.logical_w) << c.name;
    EXPECT_EQ(got.physical_w, c.want.physical_w) << c.name;
    EXPECT_EQ(got.physical_h, c.want.physical_h) << c.name;
    EXPECT_EQ(got.dpi, c.want.dpi) << c.name;
    EXPECT_NEAR(got.scale, c.want.scale, 1e-9) << c.name;
  }
}

TEST(ScreenCapture, TheGrabRectangleFollowsTheScale) {
  const PixelRect window{100, 50, 800, 600};
  EXPECT_EQ(physical_rect(window, 1.5), (PixelRect{150, 75, 1200, 900}));
  EXPECT_EQ(physical_rect(window, 1.0), window);
  // The floor itself still counts as unscaled; multiplied, the width would have been 816.
  EXPECT_EQ(physical_rect(window, 1.02), window);
}

// Either side alone is enough to refuse a window, and exactly 40 is accepted.
TEST(ScreenCapture, WindowsUnderFortyPixelsHaveNoBounds) {
  EXPECT_FALSE(capture_bounds({0, 0, 39, 500}));
  EXPECT_FALSE(capture_bounds({0, 0, 500, 39}));
  EXPECT_TRUE(capture_bounds({0, 0, 40, 40}));
}

TEST(ScreenCapture, SelfDrawSizes) {
  const PixelRect bounds{10, 10, 1200, 900};
  EXPECT_EQ(self_draw_sizes(bounds, 1.0, PixelRect{0, 0, 800, 600}).size(), 1U);
  // The second size comes from the window's own rectangle, not from the bounds: 820 x 1.5 = 1230
  // and 610 x 1.5 = 915.
  const auto scaled = self_draw_sizes(bounds, 1.5, PixelRect{0, 0, 820, 610});
  ASSERT_EQ(scaled.size(), 2U);
  EXPECT_EQ(scaled[1].width, 1230);
  EXPECT_EQ(scaled[1].height, 915);
  EXPECT_EQ(self_draw_sizes(bounds, 1.5, PixelRect{0, 0, 800, 600}).size(), 1U);  // same size
  // 20 x 1.5 = 30 stays under the 40 minimum although the height passes, so only the bounds
  // remain.
  EXPECT_EQ(self_draw_sizes(bounds, 1.5, PixelRect{0, 0, 20, 600}).size(), 1U);   // too small
}

TEST(ScreenCapture, FitWithinTheLongestSide) {
  EXPECT_EQ(fit_within({2560, 1600}, 1600), (PixelSize{1600, 1000}));
  // The height is the longest side here: 1600 / 3000 of 900 is 480.
  EXPECT_EQ(fit_within({900, 3000}, 1600), (PixelSize{480, 1600}));
  EXPECT_EQ(fit_within({1600, 900}, 1600), (PixelSize{1600, 900}));
}

// An empty title and two zero handles leave no candidate, and a capture of handle 0 yields no
// picture instead of failing loudly.
TEST(ScreenCapture, NothingResolvesWithoutAWindow) {
  EXPECT_EQ(resolve_native_window({}), 0U);
  EXPECT_FALSE(capture_native_window(0));
}

}  // namespace
}  // namespace orvo::platform
