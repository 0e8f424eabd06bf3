# Report files of a long run: HTML against writing the same report as JSON, the laudo, and the
# browser's PDF against the HTML it prints.
add_executable(orvo_bench_report ${CMAKE_CURRENT_LIST_DIR}/report/bench_report.cpp)
target_link_libraries(orvo_bench_report PRIVATE orvo_verdict)
