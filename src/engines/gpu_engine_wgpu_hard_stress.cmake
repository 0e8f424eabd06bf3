# The donut scene of the Hard Stress run lives as WGSL text in kernels/, compiled in at build time.
orvo_embed_text(TARGET orvo_engines FILE kernels/hard_stress_donut.wgsl SYMBOL HARD_STRESS_WGSL
                HEADER engines/gpu_engine_wgpu_hard_stress.h NAMESPACE orvo::engines)
