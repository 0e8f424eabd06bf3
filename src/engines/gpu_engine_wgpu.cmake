# The WebGPU VRAM engine's compute program lives as WGSL text in kernels/ and is compiled into the
# library at build time, like the OpenCL program.
orvo_embed_text(TARGET orvo_engines FILE kernels/gpu_program.wgsl SYMBOL WGPU_PROGRAM
                HEADER engines/gpu_engine_wgpu.h NAMESPACE orvo::engines)
