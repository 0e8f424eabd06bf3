// The 3D check's textured, instanced cubes: drawn offscreen and read back, or presented in a window.
// The vertex stage turns and scales each cube and lays the instances out on a 16 x 8 grid with no
// perspective; the fragment stage samples the texture and churns the colour in a fixed loop so the
// shader cores work, not only the rasteriser.

struct Frame {
  angle: f32,
  draw_scale: f32,
  tex_mix: f32,
  pad: f32,
};

@group(0) @binding(0) var sample_tex: texture_2d<f32>;
@group(0) @binding(1) var sample_smp: sampler;
@group(0) @binding(2) var<uniform> frame: Frame;

struct VsOut {
  @builtin(position) position: vec4<f32>,
  @location(0) uv: vec2<f32>,
  @location(1) shade: f32,
};

@vertex
fn vs_main(@location(0) pos: vec3<f32>, @location(1) uv: vec2<f32>,
           @builtin(instance_index) instance: u32) -> VsOut {
  let a = frame.angle + 0.013 * f32(instance);
  let c = cos(a);
  let s = sin(a);
  // About the vertical axis.
  let r = vec3<f32>(c * pos.x + s * pos.z, pos.y, -s * pos.x + c * pos.z);
  let column = f32(instance % 16u) - 7.5;
  let row = f32((instance / 16u) % 8u) - 3.5;
  var out: VsOut;
  out.position = vec4<f32>(r.x * frame.draw_scale + column * 0.12,
                           r.y * frame.draw_scale - row * 0.22,
                           r.z * frame.draw_scale + 0.55, 1.0);
  out.uv = uv * (4.0 + f32(instance % 5u));
  out.shade = 0.35 + 0.65 * abs(r.z);
  return out;
}

@fragment
fn fs_main(v: VsOut) -> @location(0) vec4<f32> {
  var x = textureSample(sample_tex, sample_smp, v.uv).rgb;
  for (var k = 0; k < 20; k = k + 1) {
    let y = fract(x * vec3<f32>(1.071, 1.037, 1.019) + vec3<f32>(0.003, 0.005, 0.007));
    x = mix(y, y.zxy, frame.tex_mix);
  }
  return vec4<f32>(x * v.shade, 1.0);
}
