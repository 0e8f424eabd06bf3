# The window's test binary starts real workers from itself, so it has a main of its own that
# dispatches the worker argument before GoogleTest runs.
if(TARGET orvo_window_tests)
  target_sources(orvo_window_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/testhelpers/worker_tests_main.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/testhelpers/script_worker.cpp
                 ${PROJECT_SOURCE_DIR}/src/engines/testing/worker_or_tests.cpp)
endif()
