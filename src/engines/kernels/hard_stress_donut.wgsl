// Hard Stress "donut": one triangle over the whole target; per pixel 28 layers of a turning, wavy
// ring with a soft filament and a sharp core, ten inner glowing rings and a pulsing centre, then a
// loop whose length comes from the frame block so the load follows `burn` while the picture only
// dims by a few percent.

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

// Orange, magenta, cyan and pale yellow along h in 0..1, breaking at 0.33 and 0.66.
fn palette(h: f32) -> vec3<f32> {
  let orange = vec3<f32>(1.0, 0.45, 0.08);
  let magenta = vec3<f32>(0.95, 0.15, 0.75);
  let cyan = vec3<f32>(0.1, 0.85, 0.95);
  let pale = vec3<f32>(1.0, 0.95, 0.6);
  let x = fract(h);
  if (x < 0.33) {
    return mix(orange, magenta, x / 0.33);
  }
  if (x < 0.66) {
    return mix(magenta, cyan, (x - 0.33) / 0.33);
  }
  return mix(cyan, pale, (x - 0.66) / 0.34);
}

fn rotate(p: vec2<f32>, a: f32) -> vec2<f32> {
  let c = cos(a);
  let s = sin(a);
  return vec2<f32>(c * p.x - s * p.y, s * p.x + c * p.y);
}

@fragment
fn fs_main(@builtin(position) frag: vec4<f32>) -> @location(0) vec4<f32> {
  let res = vec2<f32>(max(frame.res_x, 1.0), max(frame.res_y, 1.0));
  var p = frag.xy / res * 2.0 - 1.0;
  p.x = p.x * res.x / res.y;
  let t = frame.time;
  var col = vec3<f32>(0.015, 0.02, 0.04);

  for (var layer = 0; layer < 28; layer = layer + 1) {
    let fl = f32(layer);
    let q = rotate(p, 0.11 * t + 0.07 * fl + 0.02 * sin(t + fl)) * (1.0 + 0.004 * fl);
    let a = atan2(q.y, q.x);
    let radius = 0.58 + 0.16 * sin(6.0 * a + 1.9 * t) + 0.05 * sin(14.0 * a - 1.2 * t) + 0.012 * fl;
    let d = abs(length(q) - radius);
    let filament = 0.0025 / (d * d + 0.0025);
    let core = smoothstep(0.012, 0.0, d);
    let hue = a / 6.2831853 + 0.05 * t + 0.03 * fl;
    let spikes = 0.6 + 0.4 * pow(abs(cos(4.0 * a + 0.7 * t)), 8.0);
    let weight = 0.09 / (1.0 + 0.15 * fl);
    col = col + palette(hue) * (0.35 * filament + 1.6 * core) * spikes * weight;
  }

  let r = length(p);
  for (var j = 0; j < 10; j = j + 1) {
    let ring = 0.18 + 0.07 * f32(j);
    let d = abs(r - ring);
    col = col + palette(0.1 * f32(j) + 0.07 * t) * (0.0009 / (d * d + 0.0009)) * 0.035;
  }
  col = col + vec3<f32>(1.0, 0.7, 0.4) * (0.25 + 0.15 * sin(3.0 * t)) * exp(-18.0 * r * r);

  // The load: sine and cosine terms of the turned, scaled point, bounded by 180 iterations.
  let loops = u32(clamp(frame.burn, 64.0, 180.0));
  var acc = 0.0;
  var z = p;
  for (var i = 0u; i < 180u; i = i + 1u) {
    if (i >= loops) {
      break;
    }
    z = rotate(z, 0.013 * f32(i) + 0.1 * t) * 1.003;
    acc = acc + sin(z.x * 3.1 + f32(i)) * cos(z.y * 2.7 - f32(i));
  }
  col = col * (1.0 - 0.04 * clamp(abs(acc) / f32(loops), 0.0, 1.0));

  col = col * (1.0 - 0.22 * min(r, 1.4));
  col = col / (1.0 + 0.35 * col);
  return vec4<f32>(clamp(col, vec3<f32>(0.0), vec3<f32>(1.0)), 1.0);
}
