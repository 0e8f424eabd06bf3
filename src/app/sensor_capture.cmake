# The sensor capture tool "Orvo DozoriRired", a program of its own beside the workbench.
add_executable(OrvoDozoriRired WIN32 ${CMAKE_CURRENT_LIST_DIR}/sensor_capture_main.cpp)
target_link_libraries(OrvoDozoriRired PRIVATE orvo_sensors_ui)
add_test(NAME SensorCaptureWindow.WritesACaptureUnderAVirtualDisplay
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/testing/sensor_capture_window.sh $<TARGET_FILE:OrvoDozoriRired>)
