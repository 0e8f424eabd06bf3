# CPU worker against a bare single-thread matrix product loop and beside stress-ng's matrix load.
add_executable(orvo_bench_cpu ${CMAKE_CURRENT_LIST_DIR}/cpu/bench_cpu.cpp)
target_link_libraries(orvo_bench_cpu PRIVATE orvo_engines)
