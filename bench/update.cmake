# The update package's download: 512 MiB from a loopback HTTPS store streamed, size-bounded and
# hashed by the program, beside curl to /dev/null and OpenSSL's SHA-256 on the same file, with the
# downloading process's peak resident memory.
add_executable(orvo_bench_update ${CMAKE_CURRENT_LIST_DIR}/update/bench_update.cpp)
target_link_libraries(orvo_bench_update PRIVATE orvo_delivery orvo_testing)
