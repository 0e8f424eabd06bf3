# A warm live-telemetry read on this machine against the one millisecond a sampler tick may
# spend on it.
find_package(benchmark REQUIRED)
add_executable(orvo_bench_snapshot ${CMAKE_CURRENT_LIST_DIR}/snapshot/bench_snapshot.cpp)
target_link_libraries(orvo_bench_snapshot PRIVATE orvo_sensors benchmark::benchmark)
