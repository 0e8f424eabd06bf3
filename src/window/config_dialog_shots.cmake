# Under a virtual display: each tab of the settings dialog over the real main window, photographed
# into the artefacts folder for a person to look at.
if(TARGET orvo_window_tests)
  add_executable(orvo_config_dialog_shots ${CMAKE_CURRENT_LIST_DIR}/testing/config_dialog_shots_main.cpp)
  target_link_libraries(orvo_config_dialog_shots PRIVATE orvo_window)
  add_test(NAME ConfigDialogShots.EachTabUnderAVirtualDisplay
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/testing/config_dialog_shots.sh
                   $<TARGET_FILE:orvo_config_dialog_shots> ${CMAKE_BINARY_DIR}/artefacts)
endif()
