// Hard Stress "pixel burn": one triangle over the whole target, and per pixel a dense pulsing tile
// grid plus a volumetric loop whose length comes from the frame block, so the fragment load
// follows `burn` without recompiling. Dark picture, never white.

struct Frame {
  time: f32,
  res_x: f32,
  res_y: f32,
  burn: f32,
};

@group(0) @binding(0) var<uniform> frame: Frame;

@vertex
fn vs_main(@builtin(vertex_index) index: u32) -> @builtin(position) vec4<f32> {
  var corners = array<vec2<f32>, 3>(vec2<f32>(-1.0, -1.0), vec2<f32>(3.0, -1.0),
                                    vec2<f32>(-1.0, 3.0));
  return vec4<f32>(corners[index], 0.0, 1.0);
}

@fragment
fn fs_main(@builtin(position) frag: vec4<f32>) -> @location(0) vec4<f32> {
  let res = vec2<f32>(max(frame.res_x, 1.0), max(frame.res_y, 1.0));
  var p = frag.xy / res * 2.0 - 1.0;
  p.x = p.x * res.x / res.y;
  let t = frame.time;
  let background = vec3<f32>(0.015, 0.02, 0.035);

  // The tile grid: 42 cells per unit, each a round tile pulsing with its own phase.
  let g = p * 42.0;
  let cell = floor(g);
  let f = fract(g) - 0.5;
  let phase = 0.5 + 0.5 * sin(cell.x * 0.37 + cell.y * 0.61 + t * 3.0);
  let tile = (1.0 - smoothstep(0.30, 0.42, length(f))) * phase;
  let grid_line = smoothstep(0.46, 0.5, max(abs(f.x), abs(f.y)));

  let loops = u32(clamp(frame.burn, 96.0, 180.0));
  var q = p;
  var heat = 0.0;
  for (var i = 0u; i < 180u; i = i + 1u) {
    if (i >= loops) {
      break;
    }
    let fi = f32(i);
    let a = 0.07 + 0.0005 * fi;
    q = mat2x2<f32>(cos(a), sin(a), -sin(a), cos(a)) * q * 1.002;
    q = q + 0.04 * vec2<f32>(sin(q.y * 3.1 + t), cos(q.x * 2.7 - t));
    let field = 0.5 + 0.5 * sin(q.x * 4.0 + q.y * 3.0 + t);
    let ring = exp(-abs(length(q) - 0.6) * 8.0);
    heat = heat + (field * 0.02 + ring * 0.03) / (1.0 + fi * 0.03);
  }
  heat = clamp(heat * 0.8, 0.0, 1.4);

  var c = background + vec3<f32>(0.9, 0.45, 0.1) * tile * 0.35 +
          vec3<f32>(0.6, 0.65, 0.7) * grid_line * 0.25 + vec3<f32>(0.1, 0.7, 0.8) * heat * 0.35 +
          vec3<f32>(0.9, 0.45, 0.08) * heat * heat * 0.2;
  c = c * (1.0 - 0.2 * dot(p * 0.5, p * 0.5));
  c = c / (0.85 + c);
  return vec4<f32>(clamp(c, vec3<f32>(0.0), vec3<f32>(1.0)), 1.0);
}
