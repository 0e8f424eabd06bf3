# The WebGPU VRAM engine's compute program lives as WGSL text in kernels/ and is compiled into the
# library at build time, like the OpenCL program.
orvo_embed_text(TARGET orvo_engines FILE kernels/gpu_program.wgsl SYMBOL WGPU_PROGRAM
                HEADER engines/gpu_engine_wgpu.h NAMESPACE orvo::engines)
# The host model of the program's entries, which the scan tests predict the device's counts with.
if(TARGET orvo_engines_tests)
  target_sources(orvo_engines_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/testing/wgpu_host_model.cpp)
endif()
