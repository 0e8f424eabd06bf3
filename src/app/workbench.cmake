add_executable(OrvoVantrex ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(OrvoVantrex PRIVATE orvo_runtime orvo_engines)
