# Classification of a motherboard tab's worth of sensor rows against its one-millisecond budget.
find_package(benchmark REQUIRED)
add_executable(orvo_bench_board_sensors ${CMAKE_CURRENT_LIST_DIR}/board_sensors_bench.cpp)
target_link_libraries(orvo_bench_board_sensors PRIVATE orvo_sensors benchmark::benchmark)
