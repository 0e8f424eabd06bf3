/*
 * Wraps the WebGPU calls that build, draw and read back the cube scene. build_cubes gathers the
 * pipeline, buffers, texture, sampler and bind group in a Cubes3d; draw_cubes records and submits
 * one pass with it, and read_texture copies a target into a mappable buffer and waits for the
 * bytes. The caller writes the frame block between build and draw. Created objects travel in
 * WgpuOwned holders with their release function, while WgpuDeviceRef carries bare handles that are
 * valid only while the context lives. Errors listed in device_errors surface only when
 * throw_device_errors is called.
 */
#include "engines/gpu_engine_wgpu_graphics_steps.h"

#include <memory>

#include "common/text.h"
#include "engines/gpu_engine_wgpu_graphics.h"

namespace orvo::engines {
namespace {

namespace wgpu = platform::wgpu;

// Rows are packed without padding, so texel (x, y) starts at (y * side + x) * 4. The callable must
// return exactly four bytes, since i is not checked against the size; side 2048 takes 16 MiB.
template <typename Texel>
std::vector<std::uint8_t> texture_bytes(std::uint32_t side, Texel texel) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(side) * side * 4);
  std::size_t i = 0;
  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint32_t x = 0; x < side; ++x) {
      for (const std::uint8_t b : texel(x, y)) out[i++] = b;
    }
  }
  return out;
}

// Leaves the resource kind open: the caller sets the texture, sampler or buffer part, and WebGPU
// wants exactly one of them per entry.
wgpu::BindGroupLayoutEntry layout_entry(std::uint32_t binding, wgpu::Flags visibility) {
  wgpu::BindGroupLayoutEntry entry;
  entry.binding = binding;
  entry.visibility = visibility;
  return entry;
}

}  // namespace

// Takes no ownership: the handles come from get(), so the reference must not outlast the context.
WgpuDeviceRef device_ref(const WgpuContext& ctx) {
  return {ctx.api, ctx.instance.get(), ctx.device.get(), ctx.queue.get(), ctx.device_errors.get()};
}

namespace detail {

void throw_device_errors(const WgpuDeviceRef& dev) {
  if (!dev.device_errors || dev.device_errors->empty()) return;
  // Copied before clear() destroys it; clearing before the throw keeps old errors from failing the
  // next run on this device.
  const std::string first = dev.device_errors->front();
  dev.device_errors->clear();
  throw WgpuError("falha no dispositivo WebGPU: " + first);
}

WgpuOwned<wgpu::ShaderModule> shader_module(const WgpuDeviceRef& dev, std::string_view wgsl) {
  // The descriptor only views this text, so the copy has to live until the create call returns.
  const std::string code(wgsl);
  return checked(dev, "falha ao compilar o shader WebGPU", [&] {
    wgpu::ShaderSourceWGSL source;
    source.code = platform::view(code);
    wgpu::ShaderModuleDescriptor descriptor;
    descriptor.next_in_chain = &source.chain;
    return WgpuOwned<wgpu::ShaderModule>(dev.api->DeviceCreateShaderModule(dev.device, &descriptor),
                                         {dev.api->ShaderModuleRelease});
  });
}

WgpuOwned<wgpu::Buffer> plain_buffer(const WgpuDeviceRef& dev, std::uint64_t size,
                                     wgpu::Flags usage) {
  return checked(dev, "falha ao criar o buffer WebGPU", [&] {
    wgpu::BufferDescriptor descriptor;
    descriptor.usage = usage;
    descriptor.size = size;
    return WgpuOwned<wgpu::Buffer>(dev.api->DeviceCreateBuffer(dev.device, &descriptor),
                                   {dev.api->BufferRelease});
  });
}

WgpuOwned<wgpu::Buffer> buffer_with(const WgpuDeviceRef& dev, std::span<const std::uint8_t> bytes,
                                    wgpu::Flags usage) {
  // Buffer writes go in whole 4-byte words.
  const std::uint64_t size = (bytes.size() + 3) / 4 * 4;
  auto buffer = plain_buffer(dev, size, usage | wgpu::buffer_usage::kCopyDst);
  // The copy supplies the extra bytes; writing the rounded size straight from the span would read
  // past its end. 5 bytes become 8 with three zeros, while the cube's 720 stay 720.
  std::vector<std::uint8_t> padded(bytes.begin(), bytes.end());
  padded.resize(size, 0);
  dev.api->QueueWriteBuffer(dev.queue, buffer.get(), 0, padded.data(), padded.size());
  return buffer;
}

WgpuOwned<wgpu::Texture> texture_2d(const WgpuDeviceRef& dev, std::uint32_t width,
                                    std::uint32_t height, wgpu::TextureFormat format,
                                    wgpu::Flags usage) {
  return checked(dev, "falha ao criar a textura WebGPU", [&] {
    wgpu::TextureDescriptor descriptor;
    descriptor.usage = usage;
    descriptor.size = {width, height, 1};
    descriptor.format = format;
    return WgpuOwned<wgpu::Texture>(dev.api->DeviceCreateTexture(dev.device, &descriptor),
                                    {dev.api->TextureRelease});
  });
}

// A null descriptor asks for the default view of the whole texture. This call is not wrapped in
// checked, unlike the one in texture_2d.
WgpuOwned<wgpu::TextureView> view_of(const WgpuDeviceRef& dev, wgpu::Texture texture) {
  return WgpuOwned<wgpu::TextureView>(dev.api->TextureCreateView(texture, nullptr),
                                      {dev.api->TextureViewRelease});
}

// Order matters: the module and layouts come before the pipeline, and the buffer, view and sampler
// before the bind group that names them. Module and layouts are released on return, which WebGPU
// allows because the pipeline and bind group keep what they need. color_format must match the view
// later given to draw_cubes; kind picks the texels, their size and the sampler's addressing.
Cubes3d build_cubes(const WgpuDeviceRef& dev, wgpu::TextureFormat color_format, CubeTexture kind) {
  const wgpu::Api& api = *dev.api;
  Cubes3d out;
  const auto module = shader_module(dev, WGPU_GRAPHICS_PROGRAM);

  // These binding numbers must agree with the shader's declarations and with the bound array near
  // the end.
  wgpu::BindGroupLayoutEntry entries[] = {
      layout_entry(0, wgpu::shader_stage::kFragment),
      layout_entry(1, wgpu::shader_stage::kFragment),
      layout_entry(2, wgpu::shader_stage::kVertex | wgpu::shader_stage::kFragment)};
  entries[0].texture.sample_type = wgpu::TextureSampleType::Float;
  entries[0].texture.view_dimension = wgpu::TextureViewDimension::D2;
  entries[1].sampler.type = wgpu::SamplerBindingType::Filtering;
  entries[2].buffer.type = wgpu::BufferBindingType::Uniform;

  const auto layout = checked(dev, "falha ao criar o layout 3D WebGPU", [&] {
    wgpu::BindGroupLayoutDescriptor descriptor;
    descriptor.entry_count = std::size(entries);
    descriptor.entries = entries;
    return WgpuOwned<wgpu::BindGroupLayout>(
        api.DeviceCreateBindGroupLayout(dev.device, &descriptor), {api.BindGroupLayoutRelease});
  });
  const wgpu::BindGroupLayout layouts[] = {layout.get()};
  const auto pipeline_layout = checked(dev, "falha ao criar o layout 3D WebGPU", [&] {
    wgpu::PipelineLayoutDescriptor descriptor;
    descriptor.bind_group_layout_count = 1;
    descriptor.bind_group_layouts = layouts;
    return WgpuOwned<wgpu::PipelineLayout>(api.DeviceCreatePipelineLayout(dev.device, &descriptor),
                                           {api.PipelineLayoutRelease});
  });

  const std::string vs = "vs_main";
  const std::string fs = "fs_main";
  // Follows the layout written by cube_vertices: three 4-byte floats of position, so u and v start
  // at 12 and a vertex takes 20 bytes.
  const wgpu::VertexAttribute attributes[] = {
      {.format = wgpu::VertexFormat::Float32x3, .offset = 0, .shader_location = 0},
      {.format = wgpu::VertexFormat::Float32x2, .offset = 12, .shader_location = 1}};
  wgpu::VertexBufferLayout vertex_layout;
  vertex_layout.step_mode = wgpu::VertexStepMode::Vertex;
  vertex_layout.array_stride = 20;
  vertex_layout.attribute_count = std::size(attributes);
  vertex_layout.attributes = attributes;
  // Less keeps the nearest fragment, and on equal depth the one drawn first. The format must match
  // the depth view the caller attaches.
  wgpu::DepthStencilState depth;
  depth.format = wgpu::TextureFormat::Depth24Plus;
  depth.depth_write_enabled = wgpu::OptionalBool::True;
  depth.depth_compare = wgpu::CompareFunction::Less;
  wgpu::ColorTargetState target;
  target.format = color_format;
  wgpu::FragmentState fragment;
  fragment.module = module.get();
  fragment.entry_point = platform::view(fs);
  fragment.target_count = 1;
  fragment.targets = &target;
  out.pipeline = checked(dev, "falha ao criar o pipeline 3D WebGPU", [&] {
    wgpu::RenderPipelineDescriptor descriptor;
    descriptor.layout = pipeline_layout.get();
    descriptor.vertex.module = module.get();
    descriptor.vertex.entry_point = platform::view(vs);
    descriptor.vertex.buffer_count = 1;
    descriptor.vertex.buffers = &vertex_layout;
    descriptor.primitive.topology = wgpu::PrimitiveTopology::TriangleList;
    // Culling relies on the counter-clockwise corner order of kFaces; reversed corners would drop
    // the outward faces and show the inner ones.
    descriptor.primitive.front_face = wgpu::FrontFace::CCW;
    descriptor.primitive.cull_mode = wgpu::CullMode::Back;
    descriptor.depth_stencil = &depth;
    descriptor.fragment = &fragment;
    return WgpuOwned<wgpu::RenderPipeline>(api.DeviceCreateRenderPipeline(dev.device, &descriptor),
                                           {api.RenderPipelineRelease});
  });

  const std::string cube = cube_vertices();
  out.vertices = buffer_with(dev, {reinterpret_cast<const std::uint8_t*>(cube.data()), cube.size()},
                             wgpu::buffer_usage::kVertex);
  // Holds the four floats of a frame block. kCopyDst lets the caller rewrite it before each draw.
  out.frame_buffer =
      plain_buffer(dev, 16, wgpu::buffer_usage::kUniform | wgpu::buffer_usage::kCopyDst);

  const bool offscreen = kind == CubeTexture::Offscreen;
  const std::uint32_t side = offscreen ? OFFSCREEN_TEXTURE_SIDE : PRESENT_TEXTURE_SIDE;
  const auto texels =
      offscreen ? texture_bytes(side, offscreen_texel) : texture_bytes(side, present_texel);
  out.texture = texture_2d(dev, side, side, wgpu::TextureFormat::RGBA8Unorm,
                           wgpu::texture_usage::kTextureBinding | wgpu::texture_usage::kCopyDst);
  wgpu::TexelCopyTextureInfo destination;
  destination.texture = out.texture.get();
  wgpu::TexelCopyBufferLayout rows;
  // Tightly packed rows, 8192 bytes for the offscreen texture. The queue copies the texels during
  // the call, so the vector can go when this function returns.
  rows.bytes_per_row = side * 4;
  rows.rows_per_image = side;
  const wgpu::Extent3D extent{side, side, 1};
  api.QueueWriteTexture(dev.queue, &destination, texels.data(), texels.size(), &rows, &extent);
  out.texture_view = view_of(dev, out.texture.get());

  out.sampler = checked(dev, "falha ao criar o amostrador WebGPU", [&] {
    wgpu::SamplerDescriptor descriptor;
    descriptor.mag_filter = wgpu::FilterMode::Linear;
    descriptor.min_filter = wgpu::FilterMode::Linear;
    if (offscreen) {
      descriptor.address_mode_u = wgpu::AddressMode::Repeat;
      descriptor.address_mode_v = wgpu::AddressMode::Repeat;
      descriptor.mipmap_filter = wgpu::FilterMode::Linear;
    }
    return WgpuOwned<wgpu::Sampler>(api.DeviceCreateSampler(dev.device, &descriptor),
                                    {api.SamplerRelease});
  });

  wgpu::BindGroupEntry bound[3];
  bound[0].binding = 0;
  bound[0].texture_view = out.texture_view.get();
  bound[1].binding = 1;
  bound[1].sampler = out.sampler.get();
  bound[2].binding = 2;
  bound[2].buffer = out.frame_buffer.get();
  bound[2].size = 16;
  out.bind_group = checked(dev, "falha ao ligar os recursos 3D WebGPU", [&] {
    wgpu::BindGroupDescriptor descriptor;
    descriptor.layout = layout.get();
    descriptor.entry_count = std::size(bound);
    descriptor.entries = bound;
    return WgpuOwned<wgpu::BindGroup>(api.DeviceCreateBindGroup(dev.device, &descriptor),
                                      {api.BindGroupRelease});
  });
  return out;
}

// Each call is one submission. Its commands read the frame buffer as earlier queue writes left it,
// so the frame block has to be written before this call, not after.
void draw_cubes(const WgpuDeviceRef& dev, const Cubes3d& cubes, wgpu::TextureView color,
                wgpu::TextureView depth, const wgpu::Color& clear, std::uint32_t instances) {
  const wgpu::Api& api = *dev.api;
  const WgpuOwned<wgpu::CommandEncoder> encoder(api.DeviceCreateCommandEncoder(dev.device, nullptr),
                                                {api.CommandEncoderRelease});
  wgpu::RenderPassColorAttachment color_attachment;
  color_attachment.view = color;
  color_attachment.load_op = wgpu::LoadOp::Clear;
  color_attachment.store_op = wgpu::StoreOp::Store;
  color_attachment.clear_value = clear;
  wgpu::RenderPassDepthStencilAttachment depth_attachment;
  depth_attachment.view = depth;
  depth_attachment.depth_load_op = wgpu::LoadOp::Clear;
  depth_attachment.depth_store_op = wgpu::StoreOp::Store;
  // 1.0 is the far end of the depth range, so under Less the first fragment nearer than that
  // passes.
  depth_attachment.depth_clear_value = 1.0F;
  wgpu::RenderPassDescriptor descriptor;
  descriptor.color_attachment_count = 1;
  descriptor.color_attachments = &color_attachment;
  descriptor.depth_stencil_attachment = &depth_attachment;
  const WgpuOwned<wgpu::RenderPassEncoder> pass(
      api.CommandEncoderBeginRenderPass(encoder.get(), &descriptor),
      {api.RenderPassEncoderRelease});
  api.RenderPassEncoderSetPipeline(pass.get(), cubes.pipeline.get());
  api.RenderPassEncoderSetBindGroup(pass.get(), 0, cubes.bind_group.get(), 0, nullptr);
  api.RenderPassEncoderSetVertexBuffer(pass.get(), 0, cubes.vertices.get(), 0, wgpu::kWholeSize);
  // 36 vertices are the 720 bytes at 20 each. One call covers the instances: 128 cubes make 1536
  // triangles.
  api.RenderPassEncoderDraw(pass.get(), 36, instances, 0, 0);
  // The pass must end before the encoder is finished, or WebGPU rejects the command buffer.
  api.RenderPassEncoderEnd(pass.get());
  const WgpuOwned<wgpu::CommandBuffer> commands(api.CommandEncoderFinish(encoder.get(), nullptr),
                                                {api.CommandBufferRelease});
  const wgpu::CommandBuffer list[] = {commands.get()};
  api.QueueSubmit(dev.queue, 1, list);
}

// Returns the rows with their padding: 300x256 gives 1280 * 256 = 327,680 bytes, not 307,200. The
// target needs kCopySrc usage.
std::vector<std::uint8_t> read_texture(const WgpuDeviceRef& dev, wgpu::Texture target,
                                       std::uint32_t width, std::uint32_t height) {
  const wgpu::Api& api = *dev.api;
  const std::uint32_t row = padded_bytes_per_row(width);
  const std::uint64_t size = static_cast<std::uint64_t>(row) * height;
  // kMapRead may be joined only with kCopyDst, so the image goes through a buffer made just for
  // reading.
  const auto staging =
      plain_buffer(dev, size, wgpu::buffer_usage::kMapRead | wgpu::buffer_usage::kCopyDst);
  {
    const WgpuOwned<wgpu::CommandEncoder> encoder(
        api.DeviceCreateCommandEncoder(dev.device, nullptr), {api.CommandEncoderRelease});
    wgpu::TexelCopyTextureInfo source;
    source.texture = target;
    wgpu::TexelCopyBufferInfo destination;
    destination.buffer = staging.get();
    destination.layout.bytes_per_row = row;
    destination.layout.rows_per_image = height;
    const wgpu::Extent3D extent{width, height, 1};
    api.CommandEncoderCopyTextureToBuffer(encoder.get(), &source, &destination, &extent);
    const WgpuOwned<wgpu::CommandBuffer> commands(api.CommandEncoderFinish(encoder.get(), nullptr),
                                                  {api.CommandBufferRelease});
    const wgpu::CommandBuffer list[] = {commands.get()};
    api.QueueSubmit(dev.queue, 1, list);
  }
  // Mapping completes after the submitted copy has finished, so this is where the CPU waits for
  // the GPU.
  const platform::MapOutcome mapped = platform::map_for_reading(
      api, dev.instance, dev.device, staging.get(), static_cast<std::size_t>(size));
  if (!mapped.answered) throw WgpuError("o dispositivo WebGPU não respondeu à leitura da imagem");
  if (!mapped.ok) throw WgpuError("falha ao ler a imagem WebGPU: " + mapped.message);
  const auto* data = static_cast<const std::uint8_t*>(
      api.BufferGetConstMappedRange(staging.get(), 0, static_cast<std::size_t>(size)));
  if (!data) throw WgpuError("falha ao ler a imagem WebGPU: sem dados mapeados");
  // The mapped pointer dies with BufferUnmap, so the bytes are copied out first.
  std::vector<std::uint8_t> bytes(data, data + size);
  api.BufferUnmap(staging.get());
  return bytes;
}

// Case and surrounding blanks do not matter. An unknown name returns Undefined instead of
// throwing, so the caller has to test for it before building a pipeline.
wgpu::TextureFormat texture_format(std::string_view name) {
  const std::string key = common::to_lower(common::trim(std::string(name)));
  if (key == "rgba8unorm") return wgpu::TextureFormat::RGBA8Unorm;
  if (key == "rgba8unorm-srgb") return wgpu::TextureFormat::RGBA8UnormSrgb;
  if (key == "bgra8unorm") return wgpu::TextureFormat::BGRA8Unorm;
  if (key == "bgra8unorm-srgb") return wgpu::TextureFormat::BGRA8UnormSrgb;
  return wgpu::TextureFormat::Undefined;
}

}  // namespace detail
}  // namespace orvo::engines
