// The WebGPU steps the 3D checks and the Hard Stress scenes share: a device reference that both an
// opened context and the present suite's own device give, shader modules, textures, the 3D
// pipeline and one-command-buffer submits. Failures inside an error scope are thrown as WgpuError.
// One thread at a time per device.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engines/gpu_engine_wgpu.h"

namespace orvo::engines {

// The objects a render step needs, borrowed from their owner.
struct WgpuDeviceRef {
  const platform::wgpu::Api* api = nullptr;
  platform::wgpu::Instance instance = nullptr;
  platform::wgpu::Device device = nullptr;
  platform::wgpu::Queue queue = nullptr;
  std::vector<std::string>* device_errors = nullptr;  // uncaptured errors, when collected
};
WgpuDeviceRef device_ref(const WgpuContext& context);

namespace detail {

// Runs `make` inside a validation scope; throws WgpuError "{what}: {error}" when it failed.
template <typename Make>
auto checked(const WgpuDeviceRef& dev, std::string_view what, Make&& make) {
  dev.api->DevicePushErrorScope(dev.device, platform::wgpu::ErrorFilter::Validation);
  auto made = make();
  if (const auto error = pop_error_scope(*dev.api, dev.instance, dev.device)) {
    throw WgpuError(std::string(what) + ": " + *error);
  }
  return made;
}
// Throws the first uncaptured device error, if any.
void throw_device_errors(const WgpuDeviceRef& dev);

WgpuOwned<platform::wgpu::ShaderModule> shader_module(const WgpuDeviceRef& dev,
                                                      std::string_view wgsl);
WgpuOwned<platform::wgpu::Buffer> buffer_with(const WgpuDeviceRef& dev,
                                              std::span<const std::uint8_t> bytes,
                                              platform::wgpu::Flags usage);
WgpuOwned<platform::wgpu::Buffer> plain_buffer(const WgpuDeviceRef& dev, std::uint64_t size,
                                               platform::wgpu::Flags usage);
WgpuOwned<platform::wgpu::Texture> texture_2d(const WgpuDeviceRef& dev, std::uint32_t width,
                                              std::uint32_t height,
                                              platform::wgpu::TextureFormat format,
                                              platform::wgpu::Flags usage);
WgpuOwned<platform::wgpu::TextureView> view_of(const WgpuDeviceRef& dev,
                                               platform::wgpu::Texture texture);

// The 3D program's objects for one colour format, with the sample texture bound.
struct Cubes3d {
  WgpuOwned<platform::wgpu::RenderPipeline> pipeline;
  WgpuOwned<platform::wgpu::BindGroup> bind_group;
  WgpuOwned<platform::wgpu::Buffer> vertices;
  WgpuOwned<platform::wgpu::Buffer> frame_buffer;
  WgpuOwned<platform::wgpu::Texture> texture;
  WgpuOwned<platform::wgpu::TextureView> texture_view;
  WgpuOwned<platform::wgpu::Sampler> sampler;
};
enum class CubeTexture { Offscreen, Present };
Cubes3d build_cubes(const WgpuDeviceRef& dev, platform::wgpu::TextureFormat color_format,
                    CubeTexture texture);

// One render pass of the cubes into `color` with depth, then a submit.
void draw_cubes(const WgpuDeviceRef& dev, const Cubes3d& cubes, platform::wgpu::TextureView color,
                platform::wgpu::TextureView depth, const platform::wgpu::Color& clear,
                std::uint32_t instances);

// Copies a colour texture into a mappable buffer (rows of padded_bytes_per_row) and takes its
// bytes; the map waits for every frame submitted before it.
std::vector<std::uint8_t> read_texture(const WgpuDeviceRef& dev, platform::wgpu::Texture texture,
                                       std::uint32_t width, std::uint32_t height);

// "rgba8unorm", "bgra8unorm" (and their sRGB forms) to the format; Undefined for others.
platform::wgpu::TextureFormat texture_format(std::string_view name);

}  // namespace detail
}  // namespace orvo::engines
