# Under a virtual display: the workshop profile dialog and the logo crop dialog, photographed into
# the artefacts folder for a person to look at.
if(TARGET orvo_window_tests)
  add_executable(orvo_profile_shots ${CMAKE_CURRENT_LIST_DIR}/testing/profile_shots_main.cpp)
  target_link_libraries(orvo_profile_shots PRIVATE orvo_window)
  add_test(NAME ProfileShots.BothDialogsUnderAVirtualDisplay
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/testing/profile_shots.sh
                   $<TARGET_FILE:orvo_profile_shots> ${CMAKE_BINARY_DIR}/artefacts)
endif()
