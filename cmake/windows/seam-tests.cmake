# The seam tests of the libraries with a Windows side, built in the Windows program's build
# against the library cache (the libraries are the program's own, so only the tests are extra)
# and run under Wine by scripts/check-windows through cmake/windows/seam-tests. One program per
# library in <build>/seam-tests: the tests beside its Windows side (win32/*_test.cpp, which
# call the real system) and the named shared tests whose cases run on Windows too. The platform
# and common libraries' seam tests run in the dev build (cmake/win32) and are not repeated here.
option(ORVO_WINDOWS_SEAM_TESTS "Build the Windows seam test programs (Windows builds only)" ON)
if(NOT ORVO_WINDOWS_SEAM_TESTS)
  return()
endif()
find_package(GTest REQUIRED)

#   orvo_windows_seam_tests(LIB inventory SHARED battery report_identity)
# SHARED: stems of the library's *_test.cpp files to build too; HELPERS: sources of src/testing.
function(orvo_windows_seam_tests)
  cmake_parse_arguments(ARG "" "LIB" "SHARED;HELPERS" ${ARGN})
  set(dir ${CMAKE_SOURCE_DIR}/src/${ARG_LIB})
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/win32/*_test.cpp)
  foreach(stem IN LISTS ARG_SHARED)
    list(APPEND srcs ${dir}/${stem}_test.cpp)
  endforeach()
  foreach(helper IN LISTS ARG_HELPERS)
    list(APPEND srcs ${CMAKE_SOURCE_DIR}/src/testing/${helper})
  endforeach()
  set(exe orvo_${ARG_LIB}_seam_tests)
  add_executable(${exe} ${srcs} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/seam_test_main.cpp)
  target_link_libraries(${exe} PRIVATE orvo_${ARG_LIB} GTest::gtest GTest::gmock)
  # Wine shows the Linux root as drive Z:.
  target_compile_definitions(${exe} PRIVATE ORVO_TESTDATA="Z:${dir}/testdata"
                             ORVO_TESTING_DATA="Z:${CMAKE_SOURCE_DIR}/src/testing/testdata")
  set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/seam-tests)
endfunction()

# Left out of the shared tests: cert_store_test reads the stand-in folder, which only systems
# without certificate stores have; bitlocker_status_test's Windows flow runs on a fake runner
# (portable code, run on Linux) and its last case is about Linux; event_scoop_test and
# powershell_query_test drive the collector and the query through fake runners only.
orvo_windows_seam_tests(LIB delivery HELPERS test_pki.cpp)
orvo_windows_seam_tests(LIB diskevents SHARED nvme_win_ioctl)
orvo_windows_seam_tests(LIB inventory SHARED battery report_identity)
orvo_windows_seam_tests(LIB sensors SHARED sensor_probe_elevation)
