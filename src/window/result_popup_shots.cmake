# Under a virtual display: the result window of a passed Completo run, a failed storage run, an
# inconclusive memory run, a CPU run and a GPU run over the real main window, photographed into
# the artefacts folder.
if(TARGET orvo_window_tests)
  add_executable(orvo_result_popup_shots ${CMAKE_CURRENT_LIST_DIR}/testing/result_popup_shots_main.cpp)
  target_link_libraries(orvo_result_popup_shots PRIVATE orvo_window)
  target_compile_definitions(orvo_result_popup_shots
                             PRIVATE ORVO_TESTDATA="${CMAKE_CURRENT_LIST_DIR}/testdata")
  add_test(NAME ResultPopupShots.ThreeVerdictsUnderAVirtualDisplay
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/testing/result_popup_shots.sh
                   $<TARGET_FILE:orvo_result_popup_shots> ${CMAKE_BINARY_DIR}/artefacts)
endif()
