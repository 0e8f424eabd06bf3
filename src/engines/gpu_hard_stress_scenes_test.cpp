// The Hard Stress scenes: the tables, the tess grid, and on a real implementation (Dawn on
// SwiftShader) every scene's pipeline for both target formats, drawing frames.
#include "engines/gpu_hard_stress_scenes.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engines/gpu_engine_wgpu_graphics.h"
#include "engines/gpu_hard_stress_draw.h"
#include "engines/testing/wgpu_swiftshader.h"

namespace orvo::engines {
namespace {

namespace wgpu = platform::wgpu;

// Checks the scene tables against each other, then the raw vertex bytes of the tess grid, then
// real drawing. The device test builds a draw from a scene name, a target format and a small donut
// shader, records it into a render pass, submits it and reads the target back. The scenes of one
// format share a target, so each frame clears it first and the pixel count belongs to the scene
// just drawn. Read-back comes after the last submit, and device errors are checked after that.
TEST(HardStressScenes, EveryKeyHasALabelAndEveryAliasAKey) {
  // Fatal on a mismatch, because the loop indexes both tables with the same i.
  ASSERT_EQ(SCENE_LABELS_PT.size(), HARD_STRESS_SCENES.size());
  for (std::size_t i = 0; i < HARD_STRESS_SCENES.size(); ++i) {
    EXPECT_EQ(SCENE_LABELS_PT[i].first, HARD_STRESS_SCENES[i]);
    EXPECT_EQ(scene_label_pt(std::string(HARD_STRESS_SCENES[i])), SCENE_LABELS_PT[i].second);
  }
  for (const auto& [alias, key] : SCENE_ALIASES) {
    EXPECT_EQ(normalize_hard_stress_scene(std::string(alias)), key) << alias;
  }
  // An absent scene falls back to donut; a given one is trimmed and lower-cased before the alias
  // lookup.
  EXPECT_EQ(normalize_hard_stress_scene(std::nullopt), "donut");
  EXPECT_EQ(normalize_hard_stress_scene("  TESSELA "), "tess");
}

// A vertex is two packed floats, 8 bytes, so vertex 6 starts at byte 48. The copy avoids reading
// floats through a byte pointer. The index is not checked and must stay below grid.vertex_count.
std::array<float, 2> grid_vertex(const TessGrid& grid, std::size_t index) {
  std::array<float, 2> v{};
  std::memcpy(v.data(), grid.bytes.data() + index * 8, 8);
  return v;
}

TEST(HardStressScenes, TessGridSizesAndCells) {
  struct Case {
    int asked;
    std::uint32_t vertices;
  };
  // A grid of n by n cells has n * n * 6 vertices, two triangles a cell. Asking for 10 is raised
  // to 48 (48 * 48 * 6 = 13824) and 500 is lowered to 140 (117600), while 120 and 48 pass
  // unchanged.
  for (const auto& c : {Case{10, 13824}, Case{500, 117600}, Case{120, 86400}, Case{48, 13824}}) {
    const TessGrid grid = make_tess_grid_bytes(c.asked);
    EXPECT_EQ(grid.vertex_count, c.vertices) << c.asked;
    EXPECT_EQ(grid.bytes.size(), std::size_t{c.vertices} * 8) << c.asked;
  }
  EXPECT_EQ(make_tess_grid_bytes().vertex_count, 112u * 112u * 6u);
  // The first cell, bottom left, then the second cell to its right.
  const TessGrid grid = make_tess_grid_bytes(100);
  // The square runs from -1 to 1, so 100 cells a side give 2 / 100 = 0.02.
  const float step = 0.02F;
  using V = std::array<float, 2>;
  EXPECT_EQ(grid_vertex(grid, 0), (V{-1.0F, -1.0F}));
  EXPECT_EQ(grid_vertex(grid, 1), (V{-1.0F + step, -1.0F}));
  EXPECT_EQ(grid_vertex(grid, 2), (V{-1.0F + step, -1.0F + step}));
  EXPECT_EQ(grid_vertex(grid, 5), (V{-1.0F, -1.0F + step}));
  EXPECT_FLOAT_EQ(grid_vertex(grid, 6)[0], -1.0F + step);
  // The last vertex closes the top-left corner of the last cell, at the square's top right.
  const V last = grid_vertex(grid, grid.vertex_count - 1);
  EXPECT_NEAR(last[0], 1.0F - step, 1e-5);
  EXPECT_NEAR(last[1], 1.0F, 1e-5);
}

// A stand-in for the run's donut shader: the frame block and the entries the builder expects.
constexpr std::string_view kTestDonut = R"(
struct Frame { time: f32, res_x: f32, res_y: f32, burn: f32 };
@group(0) @binding(0) var<uniform> frame: Frame;
@vertex fn vs_main(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
  var c = array<vec2<f32>, 3>(vec2<f32>(-1.0, -1.0), vec2<f32>(3.0, -1.0), vec2<f32>(-1.0, 3.0));
  return vec4<f32>(c[i], 0.0, 1.0);
}
@fragment fn fs_main(@builtin(position) p: vec4<f32>) -> @location(0) vec4<f32> {
  return vec4<f32>(fract(p.x / frame.res_x + frame.time), 0.3, 0.6, 1.0);
}
)";

TEST(HardStressScenesDevice, EverySceneBuildsForBothFormatsAndDrawsFrames) {
  REQUIRE_WEBGPU();
  const WgpuContext ctx = create_wgpu_context();
  const WgpuDeviceRef dev = device_ref(ctx);
  const wgpu::Api& api = *ctx.api;
  // A row is 256 * 4 = 1024 bytes, which meets WebGPU's 256-byte row alignment for
  // texture-to-buffer copies.
  constexpr std::uint32_t kSide = 256;
  struct Want {
    std::string_view scene;
    std::uint32_t vertices;
    std::uint32_t passes;
    bool grid;
  };
  // The tess count shows the lower bound at work: the build below asks for 10 cells a side and
  // gets 48.
  const Want wants[] = {
      {"donut", 3, 1, false}, {"pixel_burn", 3, 2, false}, {"tess", 48 * 48 * 6, 3, true}};
  for (const std::string_view format : {"rgba8unorm", "bgra8unorm"}) {
    // The copy-source usage is what lets the finished picture be read back.
    const auto target =
        detail::texture_2d(dev, kSide, kSide, detail::texture_format(format),
                           wgpu::texture_usage::kRenderAttachment | wgpu::texture_usage::kCopySrc);
    const auto view = detail::view_of(dev, target.get());
    for (const auto& want : wants) {
      SCOPED_TRACE(std::string(want.scene) + " " + std::string(format));
      const HardStressDraw draw =
          build_hard_stress_draw(dev, format, std::string(want.scene), kTestDonut, 10);
      // The draw carries the normalised key, so the alias pixel_burn comes back as pixel.
      EXPECT_EQ(draw.scene, normalize_hard_stress_scene(std::string(want.scene)));
      EXPECT_EQ(draw.scene_label, scene_label_pt(draw.scene));
      EXPECT_EQ(draw.vertex_count, want.vertices);
      EXPECT_EQ(draw.draw_passes, want.passes);
      // Only the tess scene is expected to own a vertex buffer.
      EXPECT_EQ(static_cast<bool>(draw.vertex_buffer), want.grid);
      // The second frame reuses the same pipeline and buffers with a new time value.
      for (int frame = 0; frame < 2; ++frame) {
        // Same order as the shader's Frame block: time, res_x, res_y, burn; four floats, 16 bytes.
        const float block[] = {0.1F * frame, kSide, kSide, 144.0F};
        // Queue operations run in order, so this write lands before the commands submitted below
        // read the block.
        api.QueueWriteBuffer(ctx.queue.get(), draw.frame_buffer.get(), 0, block, sizeof(block));
        const WgpuOwned<wgpu::CommandEncoder> encoder(
            api.DeviceCreateCommandEncoder(ctx.device.get(), nullptr), {api.CommandEncoderRelease});
        // The pass descriptor keeps a pointer to this attachment, so it must live until the pass
        // has begun.
        wgpu::RenderPassColorAttachment color;
        color.view = view.get();
        color.load_op = wgpu::LoadOp::Clear;
        color.store_op = wgpu::StoreOp::Store;
        color.clear_value = {0, 0, 0, 1};
        wgpu::RenderPassDescriptor pass_descriptor;
        pass_descriptor.color_attachment_count = 1;
        pass_descriptor.color_attachments = &color;
        const WgpuOwned<wgpu::RenderPassEncoder> pass(
            api.CommandEncoderBeginRenderPass(encoder.get(), &pass_descriptor),
            {api.RenderPassEncoderRelease});
        encode_hard_stress_draw(api, pass.get(), draw);
        // The pass has to end before the encoder can be finished into a command buffer.
        api.RenderPassEncoderEnd(pass.get());
        const WgpuOwned<wgpu::CommandBuffer> commands(
            api.CommandEncoderFinish(encoder.get(), nullptr), {api.CommandBufferRelease});
        const wgpu::CommandBuffer list[] = {commands.get()};
        api.QueueSubmit(ctx.queue.get(), 1, list);
      }
      // The picture covers much of the target: the clear colour is gone from many pixels.
      const auto bytes = detail::read_texture(dev, target.get(), kSide, kSide);
      // WebGPU reports validation errors through the device, not as results of the calls, so a bad
      // pipeline or pass would surface here.
      EXPECT_NO_THROW(detail::throw_device_errors(dev));
      std::size_t drawn = 0;
      // Alpha is left out because the clear colour already sets it to 1. Testing the other three
      // bytes together works for both the RGBA and the BGRA order.
      for (std::size_t at = 0; at < bytes.size(); at += 4) {
        drawn += bytes[at] != 0 || bytes[at + 1] != 0 || bytes[at + 2] != 0 ? 1 : 0;
      }
      // The first division gives pixels, the second a quarter of them: 16384 of 65536. An empty
      // read-back fails too, as 0 is not greater than 0.
      EXPECT_GT(drawn, bytes.size() / 4 / 4);
    }
  }
  // A format outside the two above is refused with an exception.
  EXPECT_THROW(build_hard_stress_draw(dev, "r8unorm", "pixel", kTestDonut), WgpuError);
}

}  // namespace
}  // namespace orvo::engines
