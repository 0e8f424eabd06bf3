add_executable(orvo_bench_disk ${CMAKE_CURRENT_LIST_DIR}/disk/bench_disk.cpp)
target_link_libraries(orvo_bench_disk PRIVATE orvo_diskevents)
