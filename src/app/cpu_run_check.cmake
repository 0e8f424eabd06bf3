# A one-minute CPU run of the real window with real workers, driven without an operator: the
# Windows program's check under Wine (scripts/check-windows runs it from the program folder).
# Built with the tests too, so it keeps compiling where the tests are built.
if(WIN32 OR ORVO_TESTS)
  add_executable(orvo_cpu_run_check ${CMAKE_CURRENT_LIST_DIR}/testing/cpu_run_check_main.cpp)
  target_link_libraries(orvo_cpu_run_check PRIVATE orvo_testpanels orvo_window orvo_engines)
endif()
