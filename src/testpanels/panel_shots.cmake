# Under a virtual display: each panel of this library in the real main window, photographed into
# the artefacts folder for a person to look at.
if(TARGET orvo_testpanels_tests)
  add_executable(orvo_panel_shots ${CMAKE_CURRENT_LIST_DIR}/testing/panel_shots_main.cpp)
  target_link_libraries(orvo_panel_shots PRIVATE orvo_testpanels orvo_window orvo_engines)
  add_test(NAME PanelShots.EachPanelInTheMainWindowUnderAVirtualDisplay
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/testing/panel_shots.sh
                   $<TARGET_FILE:orvo_panel_shots> ${CMAKE_BINARY_DIR}/artefacts)
endif()
