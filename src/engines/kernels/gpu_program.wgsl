// Compute entries of the WebGPU VRAM engine. Every entry shares one layout: the words under test,
// the error counter and the parameter block. Word positions are indexes into the bound buffer.
// The scan and hold entries give each invocation its own contiguous block of words, handled four
// at a time: per word, the loop and its bounds cost more than the memory on some drivers, and a
// contiguous block pays them once per four words. The blocks split words 0 .. n-1 among all the
// invocations dispatched, so any dispatch covers every word once. The load walks its words with
// a grid stride.

struct Params {
  off: u32,
  n: u32,
  val: u32,
  extra: u32,
}

@group(0) @binding(0) var<storage, read_write> data: array<u32>;
@group(0) @binding(1) var<storage, read_write> errors: atomic<u32>;
@group(0) @binding(2) var<uniform> params: Params;

const WORKGROUP: u32 = 256u;

// Words [first, last) of the invocation's block: whole groups of four words, as many to every
// invocation, the last block cut at n. Written so that no step overflows for any n.
fn block(g: u32, groups: u32) -> vec2<u32> {
  let n = params.n;
  let quads = n / 4u + select(0u, 1u, n % 4u != 0u);
  let invocations = groups * WORKGROUP;
  let per = quads / invocations + select(0u, 1u, quads % invocations != 0u);
  let start = min(g * per, quads);
  if (start == quads) {
    return vec2<u32>(n, n);
  }
  let first = start * 4u;
  let rest = n - first;
  let last = first + select(rest, per * 4u, per <= rest / 4u);
  return vec2<u32>(first, last);
}

@compute @workgroup_size(256)
fn fill_const(@builtin(global_invocation_id) gid: vec3<u32>,
              @builtin(num_workgroups) groups: vec3<u32>) {
  let b = block(gid.x, groups.x);
  let v = params.val;
  var i = params.off + b.x;
  let end = params.off + b.y;
  for (; end - i >= 4u; i += 4u) {
    data[i] = v;
    data[i + 1u] = v;
    data[i + 2u] = v;
    data[i + 3u] = v;
  }
  for (; i < end; i++) {
    data[i] = v;
  }
}

// The words that differ among four, as 0 to 4.
fn differing(a: vec4<u32>, want: vec4<u32>) -> u32 {
  let d = select(vec4<u32>(0u), vec4<u32>(1u), a != want);
  return d.x + d.y + d.z + d.w;
}

@compute @workgroup_size(256)
fn verify_const(@builtin(global_invocation_id) gid: vec3<u32>,
                @builtin(num_workgroups) groups: vec3<u32>) {
  let b = block(gid.x, groups.x);
  let want = vec4<u32>(params.val);
  var bad = 0u;
  var i = params.off + b.x;
  let end = params.off + b.y;
  for (; end - i >= 4u; i += 4u) {
    bad += differing(vec4<u32>(data[i], data[i + 1u], data[i + 2u], data[i + 3u]), want);
  }
  for (; i < end; i++) {
    bad += select(0u, 1u, data[i] != params.val);
  }
  if (bad != 0u) {
    atomicAdd(&errors, bad);
  }
}

@compute @workgroup_size(256)
fn invert_seg(@builtin(global_invocation_id) gid: vec3<u32>,
              @builtin(num_workgroups) groups: vec3<u32>) {
  let b = block(gid.x, groups.x);
  var i = params.off + b.x;
  let end = params.off + b.y;
  for (; end - i >= 4u; i += 4u) {
    data[i] = ~data[i];
    data[i + 1u] = ~data[i + 1u];
    data[i + 2u] = ~data[i + 2u];
    data[i + 3u] = ~data[i + 3u];
  }
  for (; i < end; i++) {
    data[i] = ~data[i];
  }
}

@compute @workgroup_size(256)
fn fill_addr(@builtin(global_invocation_id) gid: vec3<u32>,
             @builtin(num_workgroups) groups: vec3<u32>) {
  let b = block(gid.x, groups.x);
  var i = params.off + b.x;
  let end = params.off + b.y;
  for (; end - i >= 4u; i += 4u) {
    data[i] = i;
    data[i + 1u] = i + 1u;
    data[i + 2u] = i + 2u;
    data[i + 3u] = i + 3u;
  }
  for (; i < end; i++) {
    data[i] = i;
  }
}

// With val non-zero the words are expected complemented (after invert_seg).
@compute @workgroup_size(256)
fn verify_addr(@builtin(global_invocation_id) gid: vec3<u32>,
               @builtin(num_workgroups) groups: vec3<u32>) {
  let b = block(gid.x, groups.x);
  let flip = select(0u, 0xFFFFFFFFu, params.val != 0u);
  var bad = 0u;
  var i = params.off + b.x;
  let end = params.off + b.y;
  for (; end - i >= 4u; i += 4u) {
    let want = (vec4<u32>(i) + vec4<u32>(0u, 1u, 2u, 3u)) ^ vec4<u32>(flip);
    bad += differing(vec4<u32>(data[i], data[i + 1u], data[i + 2u], data[i + 3u]), want);
  }
  for (; i < end; i++) {
    bad += select(0u, 1u, data[i] != (i ^ flip));
  }
  if (bad != 0u) {
    atomicAdd(&errors, bad);
  }
}

@compute @workgroup_size(256)
fn inject_fault(@builtin(global_invocation_id) gid: vec3<u32>) {
  if (gid.x == 0u) {
    data[params.off] = params.val;
  }
}

// Load only: words 0 .. n-1 are overwritten with the result of val rounds of float work.
@compute @workgroup_size(256)
fn stress(@builtin(global_invocation_id) gid: vec3<u32>,
          @builtin(num_workgroups) groups: vec3<u32>) {
  let step = groups.x * WORKGROUP;
  for (var i = gid.x; i < params.n; i += step) {
    var x = bitcast<f32>(data[i]) + 0.0001;
    for (var r = 0u; r < params.val; r++) {
      x = x * 1.000001 + 0.000001;
      x = sin(x) + cos(x * 0.999999);
    }
    data[i] = bitcast<u32>(x);
  }
}
