# The VRAM scan's fill-plus-verify rate beside clpeak's global memory bandwidth on the same device.
add_executable(orvo_bench_vram ${CMAKE_CURRENT_LIST_DIR}/vram/bench_vram.cpp)
target_link_libraries(orvo_bench_vram PRIVATE orvo_engines)
