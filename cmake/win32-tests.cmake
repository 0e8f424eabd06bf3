# The Windows side runs its seam tests: cmake/win32 is built with the MinGW-w64 cross compiler into
# <build>/win32, and each case of its test program is a ctest test ("win32.<Suite>.<Case>", label
# win32) run under wine64 in a Wine prefix inside the build tree, created on first use.
option(ORVO_WIN32_TESTS "Build the Windows test program and run it under Wine" ON)
if(NOT ORVO_WIN32_TESTS OR WIN32 OR ORVO_LIBFUZZER)
  return()
endif()
find_program(ORVO_MINGW_CXX x86_64-w64-mingw32-g++-posix)
find_program(ORVO_WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_path(ORVO_GOOGLETEST_SOURCE googletest/CMakeLists.txt PATHS /usr/src/googletest NO_DEFAULT_PATH)
if(NOT ORVO_MINGW_CXX OR NOT ORVO_WINE64 OR NOT ORVO_GOOGLETEST_SOURCE)
  message(FATAL_ERROR "The Windows tests need g++-mingw-w64-x86-64, wine64 and googletest "
                      "(scripts/setup installs them), or -DORVO_WIN32_TESTS=OFF")
endif()

include(ExternalProject)
set(ORVO_WIN32_DIR ${CMAKE_BINARY_DIR}/win32)
set(ORVO_WIN32_JOBS 2 CACHE STRING "Compile jobs of the Windows test program's build")
set(runner ${CMAKE_SOURCE_DIR}/cmake/win32/wine-run)
set(prefix ${ORVO_WIN32_DIR}/wineprefix)
set(exe ${ORVO_WIN32_DIR}/orvo_platform_tests.exe)
set(listed ${ORVO_WIN32_DIR}/ctest_cases.cmake)
ExternalProject_Add(orvo_win32_tests
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/cmake/win32
  BINARY_DIR ${ORVO_WIN32_DIR}
  CMAKE_ARGS -G Ninja
             -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/win32/mingw-toolchain.cmake
             -DCMAKE_BUILD_TYPE=RelWithDebInfo
             # Line tables only, as in the dev preset: full debug information made the cross
             # build a quarter dearer and the program 34 MB, for nothing a Wine run reads.
             "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
             "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
             -DORVO_SOURCE_DIR=${CMAKE_SOURCE_DIR}
             -DORVO_GOOGLETEST_SOURCE=${ORVO_GOOGLETEST_SOURCE}
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> -j ${ORVO_WIN32_JOBS}
  INSTALL_COMMAND ${CMAKE_COMMAND} -DRUNNER=${runner} -DPREFIX=${prefix} -DEXE=${exe}
                  -DOUT=${listed} -P ${CMAKE_SOURCE_DIR}/cmake/win32/list_tests.cmake
  BUILD_ALWAYS ON
  USES_TERMINAL_BUILD ON
  USES_TERMINAL_INSTALL ON)

# ctest reads the listed cases; before the first build it shows one failing placeholder.
file(WRITE ${CMAKE_BINARY_DIR}/win32-ctest.cmake
     "if(EXISTS [=[${listed}]=])\n"
     "  include([=[${listed}]=])\n"
     "else()\n"
     "  add_test(win32.NOT_BUILT ${CMAKE_COMMAND} -E echo \"the Windows test program is not built\")\n"
     "  set_tests_properties(win32.NOT_BUILT PROPERTIES WILL_FAIL ON)\n"
     "endif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/win32-ctest.cmake)
