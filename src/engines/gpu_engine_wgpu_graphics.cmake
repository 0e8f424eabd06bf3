# The 3D checks' program and the Hard Stress scenes live as WGSL text in kernels/ and are compiled
# into the library at build time; the read-back image's CRC-32 is zlib's.
orvo_embed_text(TARGET orvo_engines FILE kernels/graphics_3d.wgsl SYMBOL WGPU_GRAPHICS_PROGRAM
                HEADER engines/gpu_engine_wgpu_graphics.h NAMESPACE orvo::engines)
find_package(ZLIB REQUIRED)
target_link_libraries(orvo_engines PUBLIC ZLIB::ZLIB)
orvo_embed_text(TARGET orvo_engines FILE kernels/hard_stress_pixel.wgsl
                SYMBOL HARD_STRESS_PIXEL_PROGRAM HEADER engines/gpu_hard_stress_draw.h
                NAMESPACE orvo::engines)
orvo_embed_text(TARGET orvo_engines FILE kernels/hard_stress_tess.wgsl
                SYMBOL HARD_STRESS_TESS_PROGRAM HEADER engines/gpu_hard_stress_draw.h
                NAMESPACE orvo::engines)
