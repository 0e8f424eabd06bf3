/*
 * Turns a scene name into a ready pipeline with its uniform block and vertex data, then replays it
 * into a render pass. The builder settles the target format and scene first, since the shader
 * source, vertex input and number of passes all follow from the scene. The encoder makes no device
 * objects and only reads the finished draw, so building must come first and the draw must outlive
 * its use in encoding.
 */
#include "engines/gpu_hard_stress_draw.h"

#include <algorithm>

namespace orvo::engines {
namespace {

namespace wgpu = platform::wgpu;

}  // namespace

HardStressDraw build_hard_stress_draw(const WgpuDeviceRef& dev, std::string_view color_format,
                                      const std::optional<std::string>& scene,
                                      std::string_view donut_wgsl, int tess_divisions) {
  const wgpu::Api& api = *dev.api;
  const wgpu::TextureFormat format = detail::texture_format(color_format);
  // Checked before any device object is made, so an unknown format fails with its name in the
  // message.
  if (format == wgpu::TextureFormat::Undefined) {
    throw WgpuError("formato de cor WebGPU não suportado: " + std::string(color_format));
  }
  HardStressDraw draw;
  draw.scene = normalize_hard_stress_scene(scene);
  draw.scene_label = scene_label_pt(draw.scene);
  const bool tess = draw.scene == "tess";
  // The scene is already normalised to one of three keys, so the last branch is donut alone and
  // donut_wgsl is ignored for the other two.
  const std::string_view source = tess                    ? HARD_STRESS_TESS_PROGRAM
                                  : draw.scene == "pixel" ? HARD_STRESS_PIXEL_PROGRAM
                                                          : donut_wgsl;
  const auto module = detail::shader_module(dev, source);

  wgpu::BindGroupLayoutEntry entry;
  entry.binding = 0;
  // Both stages may read the block, so one bind group serves the vertex and the fragment shader.
  entry.visibility = wgpu::shader_stage::kVertex | wgpu::shader_stage::kFragment;
  entry.buffer.type = wgpu::BufferBindingType::Uniform;
  const auto layout = detail::checked(dev, "falha ao criar o layout da cena WebGPU", [&] {
    wgpu::BindGroupLayoutDescriptor descriptor;
    descriptor.entry_count = 1;
    descriptor.entries = &entry;
    return WgpuOwned<wgpu::BindGroupLayout>(
        api.DeviceCreateBindGroupLayout(dev.device, &descriptor), {api.BindGroupLayoutRelease});
  });
  // The descriptor holds a pointer to this array, so it has to stay alive until the pipeline
  // layout is created.
  const wgpu::BindGroupLayout layouts[] = {layout.get()};
  const auto pipeline_layout = detail::checked(dev, "falha ao criar o layout da cena WebGPU", [&] {
    wgpu::PipelineLayoutDescriptor descriptor;
    descriptor.bind_group_layout_count = 1;
    descriptor.bind_group_layouts = layouts;
    return WgpuOwned<wgpu::PipelineLayout>(api.DeviceCreatePipelineLayout(dev.device, &descriptor),
                                           {api.PipelineLayoutRelease});
  });
  // CopyDst is what allows the caller to rewrite the block each frame. The 16 bytes are four
  // 4-byte values, and the bind group below covers them all.
  draw.frame_buffer =
      detail::plain_buffer(dev, 16, wgpu::buffer_usage::kUniform | wgpu::buffer_usage::kCopyDst);
  wgpu::BindGroupEntry bound;
  bound.binding = 0;
  bound.buffer = draw.frame_buffer.get();
  bound.size = 16;
  draw.bind_group = detail::checked(dev, "falha ao ligar o bloco da cena WebGPU", [&] {
    wgpu::BindGroupDescriptor descriptor;
    descriptor.layout = layout.get();
    descriptor.entry_count = 1;
    descriptor.entries = &bound;
    return WgpuOwned<wgpu::BindGroup>(api.DeviceCreateBindGroup(dev.device, &descriptor),
                                      {api.BindGroupRelease});
  });

  // Must match the grid bytes: two floats, x then y, make the 8-byte stride, and the shader
  // receives them at location 0.
  const wgpu::VertexAttribute grid_attribute{
      .format = wgpu::VertexFormat::Float32x2, .offset = 0, .shader_location = 0};
  wgpu::VertexBufferLayout grid_layout;
  grid_layout.step_mode = wgpu::VertexStepMode::Vertex;
  grid_layout.array_stride = 8;
  grid_layout.attribute_count = 1;
  grid_layout.attributes = &grid_attribute;
  // Only tess uses tess_divisions. At 112 divisions the grid has 112 * 112 * 6 = 75264 vertices,
  // or 602112 bytes, and three passes draw 225792 vertices a frame.
  if (tess) {
    const TessGrid grid = make_tess_grid_bytes(tess_divisions);
    draw.vertex_buffer = detail::buffer_with(dev, grid.bytes, wgpu::buffer_usage::kVertex);
    draw.vertex_count = grid.vertex_count;
    draw.draw_passes = 3;
  } else {
    // With no vertex buffer, the shader has to place the three vertices of its single triangle
    // without attributes. Pixel draws that triangle twice to repeat the fragment work.
    draw.vertex_count = 3;
    draw.draw_passes = draw.scene == "pixel" ? 2 : 1;
  }

  // Every scene's WGSL, including the donut source passed in, has to define both entry points
  // under these names.
  const std::string vs = "vs_main";
  const std::string fs = "fs_main";
  wgpu::ColorTargetState target;
  target.format = format;
  wgpu::FragmentState fragment;
  fragment.module = module.get();
  fragment.entry_point = platform::view(fs);
  fragment.target_count = 1;
  fragment.targets = &target;
  // The shader module and both layouts are locals released on return; WebGPU keeps alive whatever
  // the pipeline and bind group still need.
  draw.pipeline = detail::checked(dev, "falha ao criar o pipeline da cena WebGPU", [&] {
    wgpu::RenderPipelineDescriptor descriptor;
    descriptor.layout = pipeline_layout.get();
    descriptor.vertex.module = module.get();
    descriptor.vertex.entry_point = platform::view(vs);
    // The buffer count must agree with whether vertex_buffer is filled, as the encoder binds slot
    // 0 only when it is.
    descriptor.vertex.buffer_count = tess ? 1 : 0;
    descriptor.vertex.buffers = tess ? &grid_layout : nullptr;
    descriptor.primitive.topology = wgpu::PrimitiveTopology::TriangleList;
    // Without culling, triangles are drawn whichever way they wind.
    descriptor.primitive.cull_mode = wgpu::CullMode::None;
    descriptor.fragment = &fragment;
    return WgpuOwned<wgpu::RenderPipeline>(api.DeviceCreateRenderPipeline(dev.device, &descriptor),
                                           {api.RenderPipelineRelease});
  });
  return draw;
}

void encode_hard_stress_draw(const wgpu::Api& api, wgpu::RenderPassEncoder pass,
                             const HardStressDraw& draw) {
  api.RenderPassEncoderSetPipeline(pass, draw.pipeline.get());
  // Group 0 is the only group in the pipeline layout, and it takes no dynamic offsets.
  api.RenderPassEncoderSetBindGroup(pass, 0, draw.bind_group.get(), 0, nullptr);
  if (draw.vertex_buffer) {
    api.RenderPassEncoderSetVertexBuffer(pass, 0, draw.vertex_buffer.get(), 0, wgpu::kWholeSize);
  }
  // The repeats lie in one render pass and share one frame block, so they draw the same geometry
  // again. A draw_passes of 0 still gives one draw.
  for (std::uint32_t i = 0; i < std::max<std::uint32_t>(draw.draw_passes, 1); ++i) {
    api.RenderPassEncoderDraw(pass, draw.vertex_count, 1, 0, 0);
  }
}

}  // namespace orvo::engines
