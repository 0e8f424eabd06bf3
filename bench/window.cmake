# A warm dashboard tick of the main window against the 5 ms of UI-thread time it may take.
find_package(benchmark REQUIRED)
add_executable(orvo_bench_dashboard_tick ${CMAKE_CURRENT_LIST_DIR}/window/bench_dashboard_tick.cpp)
target_link_libraries(orvo_bench_dashboard_tick PRIVATE orvo_testpanels orvo_window
                      benchmark::benchmark)
