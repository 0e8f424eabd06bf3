// The Hard Stress scenes on a device: the builder makes a scene's pipeline, frame buffer and (for
// tess) grid once per device and target format; the encoder records the scene's draws into an open
// render pass every frame. Nothing is caught here: a shader, buffer or pipeline that cannot be made
// is thrown as WgpuError. Runs on the Hard Stress run's thread, on its device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engines/gpu_engine_wgpu_graphics_steps.h"
#include "engines/gpu_hard_stress_scenes.h"

namespace orvo::engines {

// The WGSL of kernels/hard_stress_pixel.wgsl and kernels/hard_stress_tess.wgsl.
extern const std::string_view HARD_STRESS_PIXEL_PROGRAM;
extern const std::string_view HARD_STRESS_TESS_PROGRAM;

// One scene's draw. The caller writes the 16-byte frame block (time, res_x, res_y, burn) into
// frame_buffer every frame.
struct HardStressDraw {
  std::string scene;
  std::string scene_label;
  WgpuOwned<platform::wgpu::RenderPipeline> pipeline;
  WgpuOwned<platform::wgpu::BindGroup> bind_group;
  WgpuOwned<platform::wgpu::Buffer> frame_buffer;
  WgpuOwned<platform::wgpu::Buffer> vertex_buffer;  // the tess grid; empty for donut and pixel
  std::uint32_t vertex_count = 3;
  std::uint32_t draw_passes = 1;
};

// color_format: the target's format ("rgba8unorm", "bgra8unorm", ...); an unknown one is thrown.
HardStressDraw build_hard_stress_draw(const WgpuDeviceRef& device, std::string_view color_format,
                                      const std::optional<std::string>& scene,
                                      std::string_view donut_wgsl, int tess_divisions = 112);

// Sets the pipeline, the bind group and the grid, and draws the scene's vertices draw_passes times
// (at least once).
void encode_hard_stress_draw(const platform::wgpu::Api& api, platform::wgpu::RenderPassEncoder pass,
                             const HardStressDraw& draw);

}  // namespace orvo::engines
