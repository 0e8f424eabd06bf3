# The workbench "Orvo Vantrex": the main window, and every worker process of a run.
add_executable(OrvoVantrex WIN32 ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(OrvoVantrex PRIVATE orvo_testpanels orvo_window orvo_engines)
# The icon set goes beside the program, where the windows look for it.
add_custom_command(TARGET OrvoVantrex POST_BUILD
                   COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/assets
                           $<TARGET_FILE_DIR:OrvoVantrex>/assets
                   COMMAND ${CMAKE_COMMAND} -E rm -rf $<TARGET_FILE_DIR:OrvoVantrex>/assets/source
                   VERBATIM)

# Under a virtual display: the real window opens, is photographed, and closes by its close path.
find_package(Qt6 REQUIRED COMPONENTS Gui)
find_package(X11)
if(X11_FOUND AND TARGET orvo_window_tests)
  add_executable(orvo_x11_window_tool ${CMAKE_CURRENT_LIST_DIR}/testing/x11_window_tool.cpp)
  target_link_libraries(orvo_x11_window_tool PRIVATE Qt6::Gui ${X11_LIBRARIES})
  target_include_directories(orvo_x11_window_tool PRIVATE ${X11_INCLUDE_DIR})
  add_test(NAME WorkbenchWindow.OpensUnderAVirtualDisplayAndClosesCleanly
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/testing/workbench_window.sh
                   $<TARGET_FILE:OrvoVantrex> $<TARGET_FILE:orvo_x11_window_tool>
                   ${CMAKE_BINARY_DIR}/artefacts)
endif()
