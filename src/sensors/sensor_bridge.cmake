# A small program whose process bridge reads a stand-in sensor helper, for the test of the
# bridge's end at process exit.
if(TARGET orvo_sensors_tests)
  add_executable(orvo_sensor_bridge_child ${CMAKE_CURRENT_LIST_DIR}/testhelpers/sensor_bridge_child.cpp)
  target_link_libraries(orvo_sensor_bridge_child PRIVATE orvo_sensors)
  add_dependencies(orvo_sensors_tests orvo_sensor_bridge_child)
  target_compile_definitions(orvo_sensors_tests
                             PRIVATE ORVO_SENSOR_BRIDGE_CHILD="$<TARGET_FILE:orvo_sensor_bridge_child>")
endif()
