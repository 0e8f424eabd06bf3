// Device program of the OpenCL VRAM engine: compute self-checks and load, whole-buffer hold word,
// windowed scan patterns, March tiles and the fault planter. The host sets arguments by position,
// so a kernel's name and argument order never change.
//
// Scan kernels touch word off + i for every i below n (64-bit indices), each work-item a share of
// them, so the host can cap the global size. On a GPU the shares interleave (a grid-stride loop:
// neighbouring items touch neighbouring words at once); on a CPU device, where one core runs an
// item's whole loop, the host builds with ORVO_BLOCK_PER_ITEM and each item takes one contiguous
// block. Verify kernels only count mismatching words: each work-item adds its own count to the
// one-word counter once, which keeps the counter uncontended even when every word of a large
// window differs.

#ifdef ORVO_BLOCK_PER_ITEM
#define GRID_LOOP(i, n)                                                                   \
  for (ulong i##_share = ((n) + get_global_size(0) - 1) / get_global_size(0),              \
             i = get_global_id(0) * i##_share, i##_end = min((ulong)(n), i + i##_share); \
       i < i##_end; ++i)
#else
#define GRID_LOOP(i, n) for (ulong i = get_global_id(0); i < (n); i += get_global_size(0))
#endif
#define COUNT_DONE(err, bad) \
  if (bad) atomic_add((err), (bad))

__kernel void stress(__global float4* buf, uint rounds) {
  const size_t j = get_global_id(0);
  float4 x = buf[j] + (float4)(0.0001f, 0.0002f, 0.0003f, 0.0004f);
  for (uint r = 0; r < rounds; ++r) {
    x = mad(x, (float4)(1.000001f), (float4)(0.000001f));
    x = native_sin(x) + native_cos(x * 0.999999f);
  }
  buf[j] = x;
}

__kernel void stress_int(__global uint* buf, uint rounds, uint seed) {
  const size_t j = get_global_id(0);
  uint x = buf[j] ^ (seed + (uint)j);
  for (uint r = 0; r < rounds; ++r) {
    x = x * 1664525u + 1013904223u;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
  }
  buf[j] = x;
}

__kernel void stress_fma_ref(__global float* out, uint n, float a, float b) {
  GRID_LOOP(i, (ulong)n) { out[i] = mad((float)i * 0.0001f, a, b); }
}

// The host launches this with work-groups of 256; a larger group would overrun the local array,
// so anything past 256 items is left out rather than written out of bounds.
__kernel void local_barrier_sum(__global uint* out, uint n) {
  __local uint acc[256];
  const size_t gid = get_global_id(0);
  const size_t lid = get_local_id(0);
  const size_t m = min(get_local_size(0), (size_t)256);
  if (lid < m) acc[lid] = gid < n ? (uint)gid * 3u + 1u : 0u;
  barrier(CLK_LOCAL_MEM_FENCE);
  if (lid == 0) {
    uint sum = 0;
    for (size_t k = 0; k < m; ++k) sum += acc[k];
    if (gid < n) out[gid] = sum;
  }
}

__kernel void fill_const(__global uint* d, uint val, ulong n) {
  GRID_LOOP(i, n) { d[i] = val; }
}

__kernel void verify_const(__global const uint* d, uint val, ulong n, __global volatile uint* err) {
  uint bad = 0;
  GRID_LOOP(i, n) { bad += d[i] != val; }
  COUNT_DONE(err, bad);
}

__kernel void verify_seg(__global const uint* d, uint val, ulong off, ulong n,
                         __global volatile uint* err) {
  uint bad = 0;
  GRID_LOOP(i, n) { bad += d[off + i] != val; }
  COUNT_DONE(err, bad);
}

__kernel void fill_seg(__global uint* d, uint val, ulong off, ulong n) {
  GRID_LOOP(i, n) { d[off + i] = val; }
}

__kernel void fill_addr_seg(__global uint* d, ulong off, ulong n) {
  GRID_LOOP(i, n) { d[off + i] = (uint)(off + i); }
}

__kernel void invert_seg(__global uint* d, ulong off, ulong n) {
  GRID_LOOP(i, n) { d[off + i] = ~d[off + i]; }
}

__kernel void verify_addr_seg(__global const uint* d, ulong off, ulong n, uint inverted,
                              __global volatile uint* err) {
  const uint flip = inverted ? 0xFFFFFFFFu : 0u;
  uint bad = 0;
  GRID_LOOP(i, n) { bad += d[off + i] != ((uint)(off + i) ^ flip); }
  COUNT_DONE(err, bad);
}

__kernel void fill_walk1_seg(__global uint* d, ulong off, ulong n, uint bit) {
  const uint mask = 1u << (bit & 31u);
  GRID_LOOP(i, n) { d[off + i] = mask; }
}

uint prng_word(uint seed, ulong index) {
  return (seed ^ (uint)index) * 1664525u + 1013904223u;
}

__kernel void fill_prng_seg(__global uint* d, ulong off, ulong n, uint seed) {
  GRID_LOOP(i, n) { d[off + i] = prng_word(seed, off + i); }
}

__kernel void verify_prng_seg(__global const uint* d, ulong off, ulong n, uint seed,
                              __global volatile uint* err) {
  uint bad = 0;
  GRID_LOOP(i, n) { bad += d[off + i] != prng_word(seed, off + i); }
  COUNT_DONE(err, bad);
}

uint mod20_word(ulong index, uint phase, uint pattern) {
  return (uint)(index % 20ul) == phase ? pattern : ~pattern;
}

__kernel void fill_mod20_seg(__global uint* d, ulong off, ulong n, uint phase, uint pattern) {
  GRID_LOOP(i, n) { d[off + i] = mod20_word(off + i, phase, pattern); }
}

__kernel void verify_mod20_seg(__global const uint* d, ulong off, ulong n, uint phase,
                               uint pattern, __global volatile uint* err) {
  uint bad = 0;
  GRID_LOOP(i, n) { bad += d[off + i] != mod20_word(off + i, phase, pattern); }
  COUNT_DONE(err, bad);
}

__kernel void block_move_seg(__global uint* d, ulong off, ulong n) {
  GRID_LOOP(i, n) { d[off + i] = rotate(d[off + i], 8u); }
}

__kernel void verify_block_move_seg(__global const uint* d, ulong off, ulong n, uint base,
                                    __global volatile uint* err) {
  const uint expected = rotate(base, 8u);
  uint bad = 0;
  GRID_LOOP(i, n) { bad += d[off + i] != expected; }
  COUNT_DONE(err, bad);
}

__kernel void memstress_check_flip_seg(__global uint* d, ulong off, ulong n, uint expect,
                                       uint write_val, __global volatile uint* err) {
  uint bad = 0;
  GRID_LOOP(i, n) {
    bad += d[off + i] != expect;
    d[off + i] = write_val;
  }
  COUNT_DONE(err, bad);
}

__kernel void march_w0_tile(__global uint* d, ulong off, ulong n) {
  GRID_LOOP(i, n) { d[off + i] = 0u; }
}

__kernel void march_r0w1_tile(__global uint* d, ulong off, ulong n, __global volatile uint* err) {
  uint bad = 0;
  GRID_LOOP(i, n) {
    bad += d[off + i] != 0u;
    d[off + i] = 0xFFFFFFFFu;
  }
  COUNT_DONE(err, bad);
}

__kernel void march_r1w0_tile(__global uint* d, ulong off, ulong n, __global volatile uint* err) {
  uint bad = 0;
  GRID_LOOP(i, n) {
    bad += d[off + i] != 0xFFFFFFFFu;
    d[off + i] = 0u;
  }
  COUNT_DONE(err, bad);
}

__kernel void march_r0_tile(__global const uint* d, ulong off, ulong n,
                            __global volatile uint* err) {
  uint bad = 0;
  GRID_LOOP(i, n) { bad += d[off + i] != 0u; }
  COUNT_DONE(err, bad);
}

__kernel void inject_fault_seg(__global uint* d, ulong off, ulong index, uint value) {
  if (get_global_id(0) == 0) d[off + index] = value;
}
