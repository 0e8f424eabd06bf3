# The seam tests of the libraries with a Windows side, built in the Windows program's build
# against the library cache (the libraries are the program's own, so only the tests are extra)
# and run under Wine by scripts/check-windows through cmake/windows/seam-tests. One program per
# library in <build>/seam-tests: the tests beside its Windows sides (win32/*_test.cpp in its
# folder or in its sub-folders, which call the real system) and the named shared tests whose
# cases run on Windows too. A test file may add what the program does when a test starts it
# again as a child (seam_child.h). The platform
# and common libraries' seam tests run in the dev build (cmake/win32) and are not repeated here.
option(ORVO_WINDOWS_SEAM_TESTS "Build the Windows seam test programs (Windows builds only)" ON)
if(NOT ORVO_WINDOWS_SEAM_TESTS)
  return()
endif()
find_package(GTest REQUIRED)

#   orvo_windows_seam_tests(LIB inventory SHARED battery report_identity system_inventory)
# DIR: the library's folder under src when it is not named as the library (runtime/ui);
# SHARED: stems of the library's *_test.cpp files to build too, from its folder (a sub-folder's
# as shell/single_instance); HELPERS: sources of src/testing.
function(orvo_windows_seam_tests)
  cmake_parse_arguments(ARG "" "LIB;DIR" "SHARED;HELPERS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${ARG_LIB})
  endif()
  set(dir ${CMAKE_SOURCE_DIR}/src/${ARG_DIR})
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/win32/*_test.cpp ${dir}/*/win32/*_test.cpp)
  foreach(stem IN LISTS ARG_SHARED)
    list(APPEND srcs ${dir}/${stem}_test.cpp)
  endforeach()
  foreach(helper IN LISTS ARG_HELPERS)
    list(APPEND srcs ${CMAKE_SOURCE_DIR}/src/testing/${helper})
  endforeach()
  set(exe orvo_${ARG_LIB}_seam_tests)
  add_executable(${exe} ${srcs} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/seam_test_main.cpp)
  target_link_libraries(${exe} PRIVATE orvo_${ARG_LIB} GTest::gtest GTest::gmock)
  target_include_directories(${exe} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  # Wine shows the Linux root as drive Z:.
  target_compile_definitions(${exe} PRIVATE ORVO_TESTDATA="Z:${dir}/testdata"
                             ORVO_TEST_FAKES="Z:${CMAKE_SOURCE_DIR}/src/testing/fakes"
                             ORVO_TESTING_DATA="Z:${CMAKE_SOURCE_DIR}/src/testing/testdata"
                             ORVO_BUILD_DIR="Z:${CMAKE_BINARY_DIR}"
                             ORVO_ASSETS="Z:${CMAKE_SOURCE_DIR}/assets")
  set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/seam-tests)
endfunction()

# The shared tests named here reach a Windows side through the library's own flows (the collector's
# and the queries' local time, the battery and identity readers, the capture tool and the sensor
# back-ends' Windows branches, the window icon's native step). Left out, by what they need: the
# stand-in certificate folder of systems without stores (cert_store, ssl_util); fork and Unix owners
# (update_apply, power_adapter); the Linux kernel log (hw_event_watcher); shell-script fakes of
# smartctl, nvidia-smi, powercfg and the sensor helpers (storage, storage_sources, smart_*,
# nvidia_smi, nvidia_metrics, windows_battery_report, hardware, oem_probe_windows, sensor_bridge*);
# /sys and /proc trees (*_linux, sensor_bridge_system); the per-user lock file, its planted links
# and fifos and the POSIX child (single_instance: its Windows copies are tested beside the named
# mutex); the real workers of a whole run (main_window_run, which holds the keep-awake case too:
# tested beside the execution state instead). The rest parse recorded outputs or format records,
# with nothing of Windows in them.
orvo_windows_seam_tests(LIB delivery HELPERS test_pki.cpp)
orvo_windows_seam_tests(LIB diskevents
                        SHARED nvme_win_ioctl bitlocker_status event_scoop powershell_query)
orvo_windows_seam_tests(LIB inventory SHARED battery report_identity system_inventory)
orvo_windows_seam_tests(LIB sensors
                        SHARED sensor_probe_elevation sensor_probe hardware_temperature
                               sensor_backends)
orvo_windows_seam_tests(LIB window)
orvo_windows_seam_tests(LIB runtime_ui DIR runtime/ui SHARED window_icon)
