# Our Lanczos-3 resampler scaling a 4000 x 3000 photo to the 256 x 256 logo, beside ImageMagick's
# Lanczos filter on the same picture (its start-up and file read measured apart and taken out).
add_executable(orvo_bench_lanczos ${CMAKE_CURRENT_LIST_DIR}/lanczos/bench_lanczos.cpp)
target_link_libraries(orvo_bench_lanczos PRIVATE orvo_runtime_ui orvo_platform)
