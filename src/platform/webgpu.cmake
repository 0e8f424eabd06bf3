# Where scripts/setup installs the WebGPU library for this machine's tests (npm, inside the build
# tree); the Linux loader looks there after the program's own folder.
if(NOT WIN32)
  set(ORVO_WEBGPU_DIR ${CMAKE_SOURCE_DIR}/build/webgpu/node_modules/bun-webgpu-linux-x64)
  set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/posix/webgpu.cpp APPEND PROPERTY
               COMPILE_DEFINITIONS ORVO_WEBGPU_DIR="${ORVO_WEBGPU_DIR}")
endif()
