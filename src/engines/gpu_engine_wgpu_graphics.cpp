/*
 * Draws textured cubes into an offscreen target, reads the last image back to the CPU and turns it
 * into a JSON record. The suite clamps the options, has the step helpers build the scene, then
 * writes a frame block and submits one draw per frame. It checks the collected device errors only
 * after the read-back, so those from drawing and copying are both seen before a record exists. The
 * helpers in detail hold the arithmetic and the verdict and need no device.
 */
#include "engines/gpu_engine_wgpu_graphics.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>

#include "common/numbers.h"
#include "engines/gpu_engine_wgpu_graphics_steps.h"

namespace orvo::engines {
namespace {

namespace wgpu = platform::wgpu;

using Corner = std::array<float, 3>;
// Faces in drawing order, each with corners c0..c3 (counter-clockwise seen from outside).
constexpr std::array<std::array<Corner, 4>, 6> kFaces = {{
    {{{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}}},      // +Z
    {{{1, -1, -1}, {-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}}},  // -Z
    {{{-1, -1, -1}, {-1, -1, 1}, {-1, 1, 1}, {-1, 1, -1}}},  // -X
    {{{1, -1, 1}, {1, -1, -1}, {1, 1, -1}, {1, 1, 1}}},      // +X
    {{{-1, 1, 1}, {1, 1, 1}, {1, 1, -1}, {-1, 1, -1}}},      // +Y
    {{{-1, -1, -1}, {1, -1, -1}, {1, -1, 1}, {-1, -1, 1}}},  // -Y
}};
constexpr std::array<std::array<float, 2>, 4> kCornerUv = {{{0, 1}, {1, 1}, {1, 0}, {0, 0}}};

// Shifting the bits out fixes the byte order whatever the host's: 1.0F is 0x3F800000 and goes out
// as 00 00 80 3F.
void put_float(std::string& out, float v) {
  const auto bits = std::bit_cast<std::uint32_t>(v);
  for (int b = 0; b < 4; ++b) out.push_back(static_cast<char>((bits >> (8 * b)) & 0xFF));
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

std::string cube_vertices() {
  std::string out;
  out.reserve(720);
  for (const auto& face : kFaces) {
    // Triangles c0 c1 c2 and c0 c2 c3 keep the face's winding, which back-face culling in
    // build_cubes depends on. Six faces of six 20-byte vertices make the 720 bytes.
    for (const int c : {0, 1, 2, 0, 2, 3}) {
      for (const float v : face[c]) put_float(out, v);
      for (const float v : kCornerUv[c]) put_float(out, v);
    }
  }
  return out;
}

std::array<std::uint8_t, 4> offscreen_texel(std::uint32_t x, std::uint32_t y) {
  return {static_cast<std::uint8_t>((x ^ y) & 0xFF),
          static_cast<std::uint8_t>((13 * x + 7 * y) & 0xFF),
          static_cast<std::uint8_t>(((x >> 2) ^ (3 * y)) & 0xFF), 255};
}

std::array<std::uint8_t, 4> present_texel(std::uint32_t x, std::uint32_t y) {
  return {static_cast<std::uint8_t>((x ^ y) & 0xFF), static_cast<std::uint8_t>((7 * x + y) & 0xFF),
          static_cast<std::uint8_t>((3 * y) & 0xFF), 255};
}

GraphicsResult run_graphics_suite_wgpu(const WgpuContext& context,
                                       const OffscreenOptions& options) {
  // Taken before the scene is built, so duration_s and fps include setup and read-back, not just
  // drawing.
  const auto start = std::chrono::steady_clock::now();
  const detail::OffscreenSize size = detail::clamp_offscreen(options);
  const WgpuDeviceRef dev = device_ref(context);
  const wgpu::Api& api = *dev.api;

  const detail::Cubes3d cubes =
      detail::build_cubes(dev, wgpu::TextureFormat::RGBA8Unorm, detail::CubeTexture::Offscreen);
  const auto color =
      detail::texture_2d(dev, size.width, size.height, wgpu::TextureFormat::RGBA8Unorm,
                         wgpu::texture_usage::kRenderAttachment | wgpu::texture_usage::kCopySrc);
  const auto depth =
      detail::texture_2d(dev, size.width, size.height, wgpu::TextureFormat::Depth24Plus,
                         wgpu::texture_usage::kRenderAttachment);
  const auto color_view = detail::view_of(dev, color.get());
  const auto depth_view = detail::view_of(dev, depth.get());

  std::uint32_t drawn = 0;
  for (std::uint32_t k = 0; k < size.frames; ++k) {
    if (options.stop_event && options.stop_event()) break;
    const auto block = detail::offscreen_frame_block(k);
    // Queue order puts this write after the previous draw and before the next one, so each frame
    // sees its own values though one buffer serves them all.
    api.QueueWriteBuffer(dev.queue, cubes.frame_buffer.get(), 0, block.data(), sizeof(block));
    // This clear colour must stay in step with OFFSCREEN_CLEAR_BYTES: 0.01 * 255 = 2.55 is stored
    // as 3, and sample_pixels compares against that.
    detail::draw_cubes(dev, cubes, color_view.get(), depth_view.get(), {0.01, 0.02, 0.04, 1.0},
                       size.instances);
    ++drawn;
  }

  const auto bytes = detail::read_texture(dev, color.get(), size.width, size.height);
  detail::throw_device_errors(dev);
  detail::OffscreenFigures figures;
  figures.backend = context.backend;
  figures.gpu_name = context.gpu_name;
  figures.size = size;
  figures.frames_drawn = drawn;
  figures.crc = detail::crc32_of(bytes);
  figures.samples = detail::sample_pixels(bytes);
  figures.duration_s = seconds_since(start);
  return detail::offscreen_result(figures);
}

namespace detail {

// The lower bounds also keep negative input from wrapping in the unsigned casts; frames has no
// upper bound.
OffscreenSize clamp_offscreen(const OffscreenOptions& o) {
  return {static_cast<std::uint32_t>(std::max(o.frames, 1)),
          static_cast<std::uint32_t>(std::clamp(o.width, 256, 4096)),
          static_cast<std::uint32_t>(std::clamp(o.height, 256, 2160)),
          static_cast<std::uint32_t>(std::clamp(o.instances, 1, 1024))};
}

// 300 pixels are 1200 bytes and become 1280; 1280 pixels are 5120 bytes, already a multiple.
std::uint32_t padded_bytes_per_row(std::uint32_t width) { return (width * 4 + 255) / 256 * 256; }

std::uint32_t crc32_of(std::span<const std::uint8_t> bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes lengths as 32-bit counts.
  constexpr std::size_t kChunk = 1U << 30;
  for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, bytes.size() - at);
    crc = crc32(crc, bytes.data() + at, static_cast<uInt>(n));
  }
  return static_cast<std::uint32_t>(crc);
}

std::string crc32_text(std::uint32_t crc) { return fmt::format("{:08X}", crc); }

PixelSamples sample_pixels(std::span<const std::uint8_t> bytes, std::array<std::uint8_t, 4> clear) {
  PixelSamples out;
  out.count = std::max<std::int64_t>(1, static_cast<std::int64_t>(bytes.size() / 4096));
  // Steps over 1024 pixels at a time, row padding included; a 1280x720 image of 3,686,400 bytes
  // yields 900 samples.
  for (std::size_t at = 0; at + 4 < bytes.size(); at += 4096) {
    if (std::memcmp(bytes.data() + at, clear.data(), 4) != 0) ++out.changed;
  }
  return out;
}

// Depends on k alone, so a given frame index gives the same block in each run. Frame 0 is angle 0,
// scale 0.075 and mix 0.25.
std::array<float, 4> offscreen_frame_block(std::uint32_t k) {
  const double angle = 0.047 * k;
  return {static_cast<float>(angle), static_cast<float>(0.075 + 0.012 * std::sin(angle)),
          static_cast<float>(0.15 + 0.1 * std::cos(angle)), 0.0F};
}

GraphicsResult offscreen_result(const OffscreenFigures& f) {
  // Judged by the frame count, not by the samples, since an undrawn target need not hold the clear
  // colour.
  const bool skipped = f.frames_drawn == 0;
  if (!skipped && (f.crc == 0 || f.samples.changed == 0)) {
    throw WgpuError(std::string(GRAPHICS_NOTHING_DRAWN));
  }
  // The fps below divides by this rounded value, so a run that rounds to 0.000 s reports null
  // instead of dividing by zero.
  const double duration = common::round_half_even(f.duration_s, 3);
  GraphicsResult r;
  r["backend"] = f.backend;
  r["gpu_name"] = f.gpu_name;
  r["frames"] = f.size.frames;
  r["frames_completed"] = f.frames_drawn;
  r["instances"] = f.size.instances;
  r["draw_calls"] = f.frames_drawn;
  // Widened before multiplying, as frames has no upper bound. 6 frames of 128 cubes at 12
  // triangles each make 9,216.
  r["triangles"] = static_cast<std::int64_t>(f.frames_drawn) * f.size.instances * 12;
  r["resolution"] = fmt::format("{}x{}", f.size.width, f.size.height);
  r["texture_size"] = fmt::format("{0}x{0}", OFFSCREEN_TEXTURE_SIDE);
  r["crc32"] = crc32_text(f.crc);
  r["changed_samples"] = f.samples.changed;
  r["sample_count"] = f.samples.count;
  r["duration_s"] = duration;
  r["fps"] = duration > 0
                 ? nlohmann::ordered_json(common::round_half_even(f.frames_drawn / duration, 1))
                 : nlohmann::ordered_json(nullptr);
  r["present"] = false;
  r["paths"] = {"vertex shader", "fragment shader", "texture sampling",
                "depth buffer",  "render target",   "GPU-to-CPU readback"};
  // A target that was never drawn holds no picture: nothing was checked.
  r["passed"] = !skipped;
  if (skipped) r["skipped"] = true;
  return r;
}

}  // namespace detail
}  // namespace orvo::engines
