# Where scripts/setup installs the WebGPU library for this machine's tests (npm, inside the build
# tree); the Linux loader looks there after the program's own folder.
if(NOT WIN32)
  set(ORVO_WEBGPU_DIR ${CMAKE_SOURCE_DIR}/build/webgpu/node_modules/bun-webgpu-linux-x64)
  set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/posix/webgpu.cpp APPEND PROPERTY
               COMPILE_DEFINITIONS ORVO_WEBGPU_DIR="${ORVO_WEBGPU_DIR}")
endif()
# The on-screen 3D check's window: GLFW without a client API (Debian's libglfw3-dev) on Linux; the
# Windows side opens its own window.
if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(ORVO_GLFW REQUIRED IMPORTED_TARGET glfw3)
  target_link_libraries(orvo_platform PUBLIC PkgConfig::ORVO_GLFW)
endif()
