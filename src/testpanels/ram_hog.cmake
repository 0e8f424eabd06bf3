# The free-memory pop-up's tests close copies of a process that holds 40 MB.
if(TARGET orvo_testpanels_tests)
  add_executable(orvo_ram_hog ${CMAKE_CURRENT_LIST_DIR}/testing/ram_hog_main.cpp)
  add_dependencies(orvo_testpanels_tests orvo_ram_hog)
  target_compile_definitions(orvo_testpanels_tests
                             PRIVATE ORVO_RAM_HOG="$<TARGET_FILE:orvo_ram_hog>")
endif()
