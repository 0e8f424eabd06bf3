# A warm dashboard tick of the main window against the 5 ms of UI-thread time it may take.
find_package(benchmark REQUIRED)
add_executable(orvo_bench_dashboard_tick ${CMAKE_CURRENT_LIST_DIR}/window/bench_dashboard_tick.cpp)
target_link_libraries(orvo_bench_dashboard_tick PRIVATE orvo_testpanels orvo_window
                      benchmark::benchmark)

# A finished long run's way to its files: the JSON on the UI thread, then the HTML, the browser
# PDF and the laudo on the report thread.
add_executable(orvo_bench_finish_report ${CMAKE_CURRENT_LIST_DIR}/window/bench_finish_report.cpp)
target_link_libraries(orvo_bench_finish_report PRIVATE orvo_window)

# From the start to the mapped main window, against an empty Qt window started the same way.
find_package(X11)
if(X11_FOUND)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  add_executable(orvo_bench_empty_window ${CMAKE_CURRENT_LIST_DIR}/window/empty_window.cpp)
  target_link_libraries(orvo_bench_empty_window PRIVATE Qt6::Widgets)
  add_executable(orvo_bench_window_open ${CMAKE_CURRENT_LIST_DIR}/window/bench_window_open.cpp)
  target_link_libraries(orvo_bench_window_open PRIVATE ${X11_LIBRARIES})
  target_include_directories(orvo_bench_window_open PRIVATE ${X11_INCLUDE_DIR})
endif()
