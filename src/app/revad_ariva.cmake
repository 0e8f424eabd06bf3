# The event-log collector's console program.
add_executable(OrvoRevadAriva ${CMAKE_CURRENT_LIST_DIR}/event_scoop_main.cpp)
target_link_libraries(OrvoRevadAriva PRIVATE orvo_diskevents)
# The collector's tests run the real program.
if(TARGET orvo_diskevents_tests)
  add_dependencies(orvo_diskevents_tests OrvoRevadAriva)
  target_compile_definitions(orvo_diskevents_tests
                             PRIVATE ORVO_REVAD_ARIVA_EXE="$<TARGET_FILE:OrvoRevadAriva>")
endif()
