# The Linux keep-awake asks logind over the system bus.
if(NOT WIN32)
  find_package(Qt6 REQUIRED COMPONENTS DBus)
  target_link_libraries(orvo_window_run PUBLIC Qt6::DBus)
endif()
