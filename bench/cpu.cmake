# CPU worker against a bare single-thread matrix product loop and beside stress-ng's matrix load.
# The bare loop is the peer: it calls the library directly, linked here.
find_package(PkgConfig REQUIRED)
pkg_check_modules(OPENBLAS_PEER REQUIRED IMPORTED_TARGET openblas)
add_executable(orvo_bench_cpu ${CMAKE_CURRENT_LIST_DIR}/cpu/bench_cpu.cpp)
target_link_libraries(orvo_bench_cpu PRIVATE orvo_engines PkgConfig::OPENBLAS_PEER)
