# A small program that plays the worker and main processes in the journal tests.
if(TARGET orvo_runtime_tests)
  add_executable(orvo_blackbox_child ${CMAKE_CURRENT_LIST_DIR}/testhelpers/blackbox_child.cpp)
  target_link_libraries(orvo_blackbox_child PRIVATE orvo_runtime)
  add_dependencies(orvo_runtime_tests orvo_blackbox_child)
  target_compile_definitions(orvo_runtime_tests
                             PRIVATE ORVO_BLACKBOX_CHILD="$<TARGET_FILE:orvo_blackbox_child>")
endif()
