# RAM patterns against a plain fill-then-compare loop, and a default cycle beside memtester.
add_executable(orvo_bench_ram ${CMAKE_CURRENT_LIST_DIR}/ram/bench_ram.cpp)
target_link_libraries(orvo_bench_ram PRIVATE orvo_engines)
# The plain loop is the peer: let the compiler vectorise it as far as it can.
target_compile_options(orvo_bench_ram PRIVATE -O3)
