// Compute entries of the WebGPU VRAM engine. Every entry shares one layout: the words under test,
// the error counter and the parameter block. Word positions are indexes into the bound buffer.
// Each entry but inject_fault walks its words with a grid stride, so a dispatch capped below the
// word count still covers every word.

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

@compute @workgroup_size(256)
fn fill_const(@builtin(global_invocation_id) gid: vec3<u32>,
              @builtin(num_workgroups) groups: vec3<u32>) {
  let step = groups.x * WORKGROUP;
  for (var i = gid.x; i < params.n; i += step) {
    data[params.off + i] = params.val;
  }
}

@compute @workgroup_size(256)
fn verify_const(@builtin(global_invocation_id) gid: vec3<u32>,
                @builtin(num_workgroups) groups: vec3<u32>) {
  let step = groups.x * WORKGROUP;
  for (var i = gid.x; i < params.n; i += step) {
    if (data[params.off + i] != params.val) {
      atomicAdd(&errors, 1u);
    }
  }
}

@compute @workgroup_size(256)
fn invert_seg(@builtin(global_invocation_id) gid: vec3<u32>,
              @builtin(num_workgroups) groups: vec3<u32>) {
  let step = groups.x * WORKGROUP;
  for (var i = gid.x; i < params.n; i += step) {
    data[params.off + i] = ~data[params.off + i];
  }
}

@compute @workgroup_size(256)
fn fill_addr(@builtin(global_invocation_id) gid: vec3<u32>,
             @builtin(num_workgroups) groups: vec3<u32>) {
  let step = groups.x * WORKGROUP;
  for (var i = gid.x; i < params.n; i += step) {
    data[params.off + i] = params.off + i;
  }
}

// With val non-zero the words are expected complemented (after invert_seg).
@compute @workgroup_size(256)
fn verify_addr(@builtin(global_invocation_id) gid: vec3<u32>,
               @builtin(num_workgroups) groups: vec3<u32>) {
  let step = groups.x * WORKGROUP;
  for (var i = gid.x; i < params.n; i += step) {
    var expected = params.off + i;
    if (params.val != 0u) {
      expected = ~expected;
    }
    if (data[params.off + i] != expected) {
      atomicAdd(&errors, 1u);
    }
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
