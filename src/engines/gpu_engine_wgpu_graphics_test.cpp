// The offscreen 3D check's host side: the cube bytes, the sample textures, the clamps, the
// read-back geometry, the CRC, the sampling rule and the record.
#include "engines/gpu_engine_wgpu_graphics.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

namespace orvo::engines {
namespace {

// Each vertex is 20 bytes: five packed floats, the position first and then the two texture
// coordinates. memcpy reads them without needing the string's bytes to be aligned for floats.
// There is no bounds check, so callers must first know that index * 20 + 20 fits.
std::array<float, 5> vertex_at(const std::string& bytes, int index) {
  std::array<float, 5> v{};
  std::memcpy(v.data(), bytes.data() + index * 20, 20);
  return v;
}

TEST(Graphics3d, CubeIsThirtySixVerticesOfTwoTrianglesPerFace) {
  const std::string bytes = cube_vertices();
  // 36 vertices of 20 bytes make 720. This has to be an ASSERT: the reads below go up to byte 720,
  // and going on with a shorter string would run past its end.
  ASSERT_EQ(bytes.size(), 720u);
  // Little-endian floats: -1.0 is 00 00 80 BF.
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x00\x00\x80\xBF", 4));
  struct Case {
    int index;
    std::array<float, 5> want;
  };
  const Case cases[] = {
      {0, {-1, -1, 1, 0, 1}},   // +Z c0
      {2, {1, 1, 1, 1, 0}},     // +Z c2
      {5, {-1, 1, 1, 0, 0}},    // +Z c3 closes the second triangle
      {6, {1, -1, -1, 0, 1}},   // -Z c0
      {13, {-1, -1, 1, 1, 1}},  // -X c1
      {24, {-1, 1, 1, 0, 1}},   // +Y c0
      {35, {-1, -1, 1, 0, 0}},  // -Y c3, the last vertex
  };
  for (const auto& c : cases) EXPECT_EQ(vertex_at(bytes, c.index), c.want) << c.index;
  // Each face's second triangle starts at its first corner again.
  for (int face = 0; face < 6; ++face) {
    // The six vertices of a face use its corners in the order 0, 1, 2, 0, 2, 3, so the corners on
    // the shared diagonal appear twice: position 3 repeats 0, and position 4 repeats 2.
    EXPECT_EQ(vertex_at(bytes, face * 6), vertex_at(bytes, face * 6 + 3)) << face;
    EXPECT_EQ(vertex_at(bytes, face * 6 + 2), vertex_at(bytes, face * 6 + 4)) << face;
  }
}

TEST(Graphics3d, SampleTextureTexels) {
  using T = std::array<std::uint8_t, 4>;
  EXPECT_EQ(offscreen_texel(0, 0), (T{0, 0, 0, 255}));
  EXPECT_EQ(offscreen_texel(5, 3), (T{6, 86, 8, 255}));
  // 2047 is the last row and column of the 2048 x 2048 texture, so this pins the far corner.
  EXPECT_EQ(offscreen_texel(2047, 2047), (T{0, 236, 2, 255}));
  // The same point as in the offscreen pattern, with equal red but different green and blue, so
  // mixing up the two patterns would fail here.
  EXPECT_EQ(present_texel(5, 3), (T{6, 38, 9, 255}));
  EXPECT_EQ(present_texel(300, 200), (T{228, 252, 88, 255}));
}

TEST(Graphics3d, SizesAreClampedToTheirRanges) {
  struct Case {
    OffscreenOptions in;
    detail::OffscreenSize want;
  };
  // The first case is in range and passes unchanged. The other two push width and height past
  // opposite ends, giving 256 to 4096 for the width and 256 to 2160 for the height. Frames are
  // tested at the lower end only, where 0 and -5 both become 1.
  const Case cases[] = {
      {{.frames = 90, .width = 1280, .height = 720, .instances = 128}, {90, 1280, 720, 128}},
      {{.frames = 0, .width = 100, .height = 5000, .instances = 0}, {1, 256, 2160, 1}},
      {{.frames = -5, .width = 9000, .height = 10, .instances = 2000}, {1, 4096, 256, 1024}},
  };
  for (const auto& c : cases) {
    const auto got = detail::clamp_offscreen(c.in);
    EXPECT_EQ(std::tie(got.frames, got.width, got.height, got.instances),
              std::tie(c.want.frames, c.want.width, c.want.height, c.want.instances))
        << c.in.width << "x" << c.in.height;
  }
}

// A WebGPU texture-to-buffer copy needs a row stride that is a multiple of 256. At four bytes a
// pixel, widths 1280 and 256 already fit, while 1000 pixels take 4000 bytes and gain 96 of
// padding.
TEST(Graphics3d, ReadBackRowsAreAlignedTo256Bytes) {
  EXPECT_EQ(detail::padded_bytes_per_row(1280), 5120u);
  EXPECT_EQ(detail::padded_bytes_per_row(256), 1024u);
  EXPECT_EQ(detail::padded_bytes_per_row(300), 1280u);  // 1200 bytes of pixels, 80 of padding
  EXPECT_EQ(detail::padded_bytes_per_row(1000), 4096u);
}

TEST(Graphics3d, CrcIsZlibsAndPrintedAsEightUpperCaseDigits) {
  const std::string check = "123456789";
  const auto crc =
      detail::crc32_of({reinterpret_cast<const std::uint8_t*>(check.data()), check.size()});
  // CBF43926 is the published CRC-32 check value for the digits 1 to 9, so a wrong polynomial, bit
  // order or final inversion shows up here.
  EXPECT_EQ(detail::crc32_text(crc), "CBF43926");
  // Small values must keep their leading zeros, or the text would vary in length.
  EXPECT_EQ(detail::crc32_text(0xABC), "00000ABC");
  EXPECT_EQ(detail::crc32_of({}), 0u);
}

TEST(Graphics3d, EveryFourKibibyteSampleIsComparedWithTheClearColour) {
  // A cleared 1280 x 720 image: 3,686,400 bytes, 900 samples, none changed.
  std::vector<std::uint8_t> image(std::size_t{5120} * 720);
  for (std::size_t i = 0; i < image.size(); i += 4) {
    std::memcpy(&image[i], OFFSCREEN_CLEAR_BYTES.data(), 4);
  }
  auto s = detail::sample_pixels(image);
  EXPECT_EQ(s.count, 900);
  EXPECT_EQ(s.changed, 0);
  // Only the second byte of the sampled pixel changes, so a difference in one channel is enough to
  // count. The write eight bytes into the block belongs to its third pixel and must not count.
  image[4096 * 7 + 1] = 99;  // on a sample
  image[4096 * 7 + 8] = 99;  // between samples
  s = detail::sample_pixels(image);
  EXPECT_EQ(s.changed, 1);
  std::fill(image.begin(), image.end(), 0);
  EXPECT_EQ(detail::sample_pixels(image).changed, 900);
  // A buffer shorter than one sample block still counts one sample.
  EXPECT_EQ(detail::sample_pixels(std::vector<std::uint8_t>(16)).count, 1);
}

TEST(Graphics3d, FrameBlockFollowsTheFrameNumber) {
  const auto first = detail::offscreen_frame_block(0);
  EXPECT_FLOAT_EQ(first[0], 0.0F);
  EXPECT_FLOAT_EQ(first[1], 0.075F);
  EXPECT_FLOAT_EQ(first[2], 0.25F);
  EXPECT_FLOAT_EQ(first[3], 0.0F);
  // The first value grows by 0.047 a frame, so frame 10 gives 0.47, and the second swings around
  // 0.075 with the sine of the first.
  const auto tenth = detail::offscreen_frame_block(10);
  EXPECT_FLOAT_EQ(tenth[0], 0.47F);
  EXPECT_FLOAT_EQ(tenth[1], static_cast<float>(0.075 + 0.012 * std::sin(0.47)));
}

// A passing set of figures: the CRC is not zero and 640 of 900 samples changed. The planned 90
// frames stay fixed while the drawn count varies, so a test can imitate an early stop or spoil one
// field at a time.
detail::OffscreenFigures drawn_figures(std::uint32_t frames) {
  detail::OffscreenFigures f;
  f.backend = "Vulkan";
  f.gpu_name = "GPU X";
  f.size = {90, 1280, 720, 128};
  f.frames_drawn = frames;
  f.crc = 0x1234ABCD;
  f.samples = {900, 640};
  f.duration_s = 1.5004;
  return f;
}

TEST(Graphics3d, RecordHasItsKeysInOrderAndTheFrameCounts) {
  const GraphicsResult r = detail::offscreen_result(drawn_figures(90));
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"backend", "gpu_name", "frames", "frames_completed",
                                      "instances", "draw_calls", "triangles", "resolution",
                                      "texture_size", "crc32", "changed_samples", "sample_count",
                                      "duration_s", "fps", "present", "paths", "passed"}));
  EXPECT_EQ(r["frames_completed"], 90);
  EXPECT_EQ(r["draw_calls"], 90);
  // A cube has 12 triangles, so 90 frames of 128 cubes make 138,240.
  EXPECT_EQ(r["triangles"], 90 * 128 * 12);
  EXPECT_EQ(r["resolution"], "1280x720");
  EXPECT_EQ(r["texture_size"], "2048x2048");
  EXPECT_EQ(r["crc32"], "1234ABCD");
  EXPECT_EQ(r["duration_s"], 1.5);
  EXPECT_EQ(r["fps"], 60.0);
  EXPECT_EQ(r["passed"], true);
  // A stop after 10 frames: the counts and the rate follow the frames drawn.
  const GraphicsResult stopped = detail::offscreen_result(drawn_figures(10));
  EXPECT_EQ(stopped["frames"], 90);
  EXPECT_EQ(stopped["frames_completed"], 10);
  // 10 frames over about 1.5 s is 6.67 a second, shown with one decimal.
  EXPECT_EQ(stopped["fps"], 6.7);
  auto instant = drawn_figures(5);
  // Dividing 5 frames by 0.0001 s would claim 50,000 a second; a run this short must give a null
  // rate instead.
  instant.duration_s = 0.0001;
  EXPECT_TRUE(detail::offscreen_result(instant)["fps"].is_null());
}

TEST(Graphics3d, AnImageWithNothingDrawnFailsAndANeverDrawnTargetIsSkipped) {
  auto blank = drawn_figures(90);
  blank.samples.changed = 0;
  // The inner try checks the message and then throws again, because EXPECT_THROW by itself can
  // only check the type.
  EXPECT_THROW(
      {
        try {
          detail::offscreen_result(blank);
        } catch (const WgpuError& e) {
          EXPECT_EQ(std::string(e.what()), GRAPHICS_NOTHING_DRAWN);
          throw;
        }
      },
      WgpuError);
  auto zero_crc = drawn_figures(90);
  // A zero CRC fails even though 640 samples still count as changed, so the two conditions are
  // tested apart.
  zero_crc.crc = 0;
  EXPECT_THROW(detail::offscreen_result(zero_crc), WgpuError);
  // Stopped before the first frame: the never-drawn target differs from the clear colour
  // everywhere, yet nothing was checked.
  const GraphicsResult none = detail::offscreen_result(drawn_figures(0));
  EXPECT_EQ(none["passed"], false);
  EXPECT_EQ(none["skipped"], true);
  EXPECT_EQ(none["frames_completed"], 0);
}

}  // namespace
}  // namespace orvo::engines
