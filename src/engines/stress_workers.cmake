# The engines' test binary starts real workers from itself, so it has a main of its own that
# dispatches the worker argument before GoogleTest runs.
if(TARGET orvo_engines_tests)
  target_sources(orvo_engines_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/testing/worker_test_main.cpp
                                             ${CMAKE_CURRENT_LIST_DIR}/testing/spoiled_ram_worker.cpp
                                             ${CMAKE_CURRENT_LIST_DIR}/testing/worker_or_tests.cpp)
endif()
