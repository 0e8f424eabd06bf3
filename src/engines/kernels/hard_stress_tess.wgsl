// Hard Stress "tess": a dense grid displaced by sine and cosine bands, with a chaotic loop per
// vertex and a glow loop per fragment whose lengths come from the frame block, so vertex and
// fragment load follow `burn` without recompiling.

struct Frame {
  time: f32,
  res_x: f32,
  res_y: f32,
  burn: f32,
};

@group(0) @binding(0) var<uniform> frame: Frame;

struct VsOut {
  @builtin(position) position: vec4<f32>,
  @location(0) world: vec3<f32>,
  @location(1) normal: vec3<f32>,
  @location(2) uv: vec2<f32>,
};

@vertex
fn vs_main(@location(0) grid: vec2<f32>) -> VsOut {
  let t = frame.time;
  let b1 = sin(grid.x * 3.0 + t);
  var h = 0.28 * b1 + 0.18 * cos(grid.y * 4.0 - t * 1.3) +
          0.12 * sin((grid.x + grid.y) * 6.0 + t * 0.7) + 0.10 * cos(length(grid) * 9.0 - t * 2.0);

  let loops = u32(clamp(0.55 * frame.burn, 32.0, 96.0));
  var z = vec2<f32>(grid.x + h, grid.y - h);
  for (var i = 0u; i < 96u; i = i + 1u) {
    if (i >= loops) {
      break;
    }
    z = vec2<f32>(sin(z.y * 1.7 + t) + cos(z.x * 1.3), cos(z.x * 1.9 - t) - sin(z.y * 1.1));
  }
  h = h + 0.08 * z.x;

  // The slope of the first band gives the normal.
  let slope = 0.84 * cos(grid.x * 3.0 + t);
  var out: VsOut;
  out.position = vec4<f32>(0.98 * grid.x, 0.98 * grid.y + 0.42 * h,
                           clamp(h * 0.2, -0.9, 0.9), 1.0);
  out.world = vec3<f32>(grid, h);
  out.normal = normalize(vec3<f32>(-slope, 0.0, 1.0));
  out.uv = grid * 0.5 + 0.5;
  return out;
}

@fragment
fn fs_main(v: VsOut) -> @location(0) vec4<f32> {
  let light = normalize(vec3<f32>(0.35, 0.65, 1.0));
  let diffuse = max(dot(normalize(v.normal), light), 0.05);
  var c = mix(vec3<f32>(0.03, 0.05, 0.16), vec3<f32>(0.95, 0.5, 0.12), diffuse);
  c = mix(c, vec3<f32>(0.1, 0.8, 0.9), 0.3 * (0.5 + 0.5 * sin(v.world.z * 8.0)));
  let contour = smoothstep(0.9, 1.0, fract((v.uv.x + v.uv.y) * 36.0));
  c = c + vec3<f32>(0.25) * contour;

  let loops = u32(clamp(0.4 * frame.burn, 24.0, 80.0));
  var glow = 0.0;
  var s = v.uv;
  for (var i = 0u; i < 80u; i = i + 1u) {
    if (i >= loops) {
      break;
    }
    s = fract(s * 1.37 + vec2<f32>(0.011, 0.017) + 0.01 * sin(frame.time));
    glow = glow + 0.0025 * (1.0 - length(s - 0.5));
  }
  c = c + vec3<f32>(1.0, 0.45, 0.1) * glow;
  c = c / (0.9 + c);
  return vec4<f32>(clamp(c, vec3<f32>(0.0), vec3<f32>(1.0)), 1.0);
}
