# The OpenCL VRAM engine's device program lives as OpenCL C text in kernels/ and is compiled into
# the library at build time, so the tests and the program build exactly the same text.
set(gpu_program_cl ${CMAKE_CURRENT_LIST_DIR}/kernels/gpu_program.cl)
set(gpu_program_cpp ${CMAKE_BINARY_DIR}/generated/orvo/engines/gpu_program_text.cpp)
add_custom_command(
  OUTPUT ${gpu_program_cpp}
  COMMAND ${CMAKE_COMMAND} -DIN=${gpu_program_cl} -DOUT=${gpu_program_cpp} -DSYMBOL=GPU_PROGRAM
          -DHEADER=engines/gpu_engine_cl.h -P ${CMAKE_CURRENT_LIST_DIR}/kernels/embed.cmake
  DEPENDS ${gpu_program_cl} ${CMAKE_CURRENT_LIST_DIR}/kernels/embed.cmake
  COMMENT "Embedding the OpenCL VRAM engine's device program"
  VERBATIM)
target_sources(orvo_engines PRIVATE ${gpu_program_cpp})
