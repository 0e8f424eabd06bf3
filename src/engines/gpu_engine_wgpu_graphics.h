// The WebGPU 3D checks: textured, instanced cubes with a depth buffer, drawn offscreen for a fixed
// number of frames and read back (the render check), or presented in a window for some seconds
// (the present suite). Each result is the JSON object the GPU worker sends as "gpu_graphics".
// Everything runs on the caller's thread, on a device no other thread uses meanwhile; the stop
// test may be set from anywhere.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engines/gpu_engine_wgpu.h"
#include "engines/worker_runtime.h"

namespace orvo::engines {

// The WGSL text of kernels/graphics_3d.wgsl, embedded at build time.
extern const std::string_view WGPU_GRAPHICS_PROGRAM;

// One 3D check's record, keys in their documented order.
using GraphicsResult = nlohmann::ordered_json;

inline constexpr std::uint32_t OFFSCREEN_TEXTURE_SIDE = 2048;
inline constexpr std::uint32_t PRESENT_TEXTURE_SIDE = 1024;
// The offscreen clear colour (0.01, 0.02, 0.04, 1.0) as the target stores it.
inline constexpr std::array<std::uint8_t, 4> OFFSCREEN_CLEAR_BYTES = {3, 5, 10, 255};
inline constexpr std::string_view GRAPHICS_NOTHING_DRAWN =
    "render 3D não produziu pixels verificáveis";

// The cube: 36 vertices of x, y, z, u, v as little-endian 32-bit floats (720 bytes).
std::string cube_vertices();

// The texels of the two sample textures (R, G, B, A).
std::array<std::uint8_t, 4> offscreen_texel(std::uint32_t x, std::uint32_t y);
std::array<std::uint8_t, 4> present_texel(std::uint32_t x, std::uint32_t y);

struct OffscreenOptions {
  int frames = 90;
  int width = 1280;
  int height = 720;
  int instances = 128;
  StopTest stop_event{};  // empty: never stopped
};

// Draws the frames, reads the last image back and checks it. Throws WgpuError with
// GRAPHICS_NOTHING_DRAWN when the image holds nothing drawn, and when WebGPU fails. A stop before
// the first frame gives a record that is skipped, not passed.
GraphicsResult run_graphics_suite_wgpu(const WgpuContext& context,
                                       const OffscreenOptions& options = {});

namespace detail {

struct OffscreenSize {
  std::uint32_t frames = 1;
  std::uint32_t width = 256;
  std::uint32_t height = 256;
  std::uint32_t instances = 1;
};
OffscreenSize clamp_offscreen(const OffscreenOptions& options);

// Bytes per read-back row: the row of RGBA pixels rounded up to the copy alignment (256).
std::uint32_t padded_bytes_per_row(std::uint32_t width);
// The zlib CRC-32 of the bytes.
std::uint32_t crc32_of(std::span<const std::uint8_t> bytes);
std::string crc32_text(std::uint32_t crc);

struct PixelSamples {
  std::int64_t count = 1;    // bytes / 4096, at least 1
  std::int64_t changed = 0;  // sampled pixels that differ from the clear colour
};
// Four bytes at every 4096th byte below the length minus 4, against the clear colour.
PixelSamples sample_pixels(std::span<const std::uint8_t> bytes,
                           std::array<std::uint8_t, 4> clear = OFFSCREEN_CLEAR_BYTES);

// The frame block (angle, draw_scale, tex_mix, pad) of offscreen frame k.
std::array<float, 4> offscreen_frame_block(std::uint32_t k);

struct OffscreenFigures {
  std::string backend;
  std::string gpu_name;
  OffscreenSize size;
  std::uint32_t frames_drawn = 0;
  std::uint32_t crc = 0;
  PixelSamples samples;
  double duration_s = 0;
};
// The offscreen record. No frame drawn: skipped and not passed. Otherwise throws WgpuError with
// GRAPHICS_NOTHING_DRAWN when the CRC is 0 or no sample changed.
GraphicsResult offscreen_result(const OffscreenFigures& figures);

}  // namespace detail
}  // namespace orvo::engines
