# One static library per source folder, and one GoogleTest binary beside it.
#
#   orvo_library(NAME core FOLDER . DEPS orvo_platform ...)
#
# Sources are picked up by glob (CONFIGURE_DEPENDS), so adding a module is adding its files:
#   *.cpp            library sources (except *_test.cpp)
#   posix/*.cpp      Linux side of a platform seam
#   win32/*.cpp      Windows side (built only for Windows; compile-checked with MinGW by scripts/test)
#   *_test.cpp       tests, linked with GoogleTest into orvo_<name>_tests (NO_TESTS: the folder's
#                    parent builds one test binary for its sub-folders with orvo_test_binary)
#   *_fuzz.cpp       fuzz targets of the folder's outside-input parsers (orvo_fuzz_target below)
#   testdata/        fixtures, reached in tests through ORVO_TESTDATA (absolute path of that folder);
#                    recorded outputs that several libraries' tests read are in src/testing/testdata,
#                    reached through ORVO_TESTING_DATA
#   *.cmake          fragments included after the library exists: a module that needs another
#                    package links it there (target_link_libraries(orvo_runtime PUBLIC ...)), so
#                    modules never edit a shared list; the test binary, when there is one, is
#                    orvo_<name>_tests (check with if(TARGET ...))
# The Windows program's build (preset "windows") makes the programs only: the tests run on Linux,
# and the Windows seam tests in their own build (cmake/win32-tests.cmake).
option(ORVO_TESTS "Build the test binaries, test programs and fuzz targets" ON)

function(orvo_library)
  cmake_parse_arguments(ARG "NO_TESTS" "NAME" "DEPS;TEST_DEPS;EXCLUDE" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(WIN32)
    file(GLOB side CONFIGURE_DEPENDS ${dir}/win32/*.cpp)
  else()
    file(GLOB side CONFIGURE_DEPENDS ${dir}/posix/*.cpp)
  endif()
  list(APPEND srcs ${side})
  set(tests ${srcs})
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  list(FILTER tests INCLUDE REGEX "_test\\.cpp$")
  set(fuzzers ${srcs})
  list(FILTER srcs EXCLUDE REGEX "_fuzz\\.cpp$")
  list(FILTER fuzzers INCLUDE REGEX "_fuzz\\.cpp$")
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${ex}")
  endforeach()
  set(lib orvo_${ARG_NAME})
  if(srcs)
    add_library(${lib} STATIC ${srcs})
    set(scope PUBLIC)
    if(ORVO_CLANG_TIDY_COMMAND)
      set_target_properties(${lib} PROPERTIES CXX_CLANG_TIDY "${ORVO_CLANG_TIDY_COMMAND}")
      # A change of the checks reruns clang-tidy on the units in an existing build folder too
      # (the pass cache, keyed by the checks, still skips what passed them before).
      set_property(SOURCE ${srcs} APPEND PROPERTY OBJECT_DEPENDS ${ORVO_CLANG_TIDY_INPUTS})
    endif()
  else()
    add_library(${lib} INTERFACE)  # a folder whose first module has not arrived yet
    set(scope INTERFACE)
  endif()
  target_include_directories(${lib} ${scope} ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${lib} ${scope} ${ARG_DEPS})
  if(NOT ORVO_TESTS)
    set(tests "")
    set(fuzzers "")
  endif()
  if(tests AND NOT ARG_NO_TESTS)
    orvo_test_binary(NAME ${lib}_tests LIBS ${lib} ${ARG_TEST_DEPS} SOURCES ${tests}
                     TESTDATA ${dir}/testdata)
  endif()
  foreach(fuzzer IN LISTS fuzzers)
    orvo_fuzz_target(LIB ${lib} SOURCE ${fuzzer})
  endforeach()
  file(GLOB frags CONFIGURE_DEPENDS ${dir}/*.cmake)
  list(SORT frags)
  foreach(frag IN LISTS frags)
    include(${frag})
  endforeach()
endfunction()

# A GoogleTest binary of the given sources linked with LIBS and the shared test helpers; TESTDATA is
# the folder its tests reach through ORVO_TESTDATA.
#   orvo_test_binary(NAME orvo_window_tests LIBS orvo_window Qt6::Test SOURCES ... TESTDATA dir)
function(orvo_test_binary)
  cmake_parse_arguments(ARG "" "NAME;TESTDATA" "LIBS;SOURCES" ${ARGN})
  if(NOT ORVO_TESTS)
    return()
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  set(helpers orvo_testing)
  if(ARG_NAME STREQUAL "orvo_testing_tests")
    set(helpers "")
  endif()
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} ${helpers}
                        GTest::gtest GTest::gmock
                        GTest::gtest_main)
  target_compile_definitions(${ARG_NAME} PRIVATE ORVO_TESTDATA="${ARG_TESTDATA}"
                             ORVO_TEST_FAKES="${PROJECT_SOURCE_DIR}/src/testing/fakes"
                             ORVO_TESTING_DATA="${PROJECT_SOURCE_DIR}/src/testing/testdata"
                             ORVO_BUILD_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${ARG_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()

# Compiles a text file kept beside its module (an OpenCL or WGSL program, a PowerShell script)
# into the library as a std::string_view constant, so the program and its tests use exactly the
# text in the file:
#   orvo_embed_text(TARGET orvo_engines FILE kernels/gpu_program.cl SYMBOL GPU_PROGRAM
#                   HEADER engines/gpu_engine_cl.h NAMESPACE orvo::engines)
# HEADER declares the constant: extern const std::string_view SYMBOL; in NAMESPACE.
set(ORVO_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_text.cmake)
function(orvo_embed_text)
  cmake_parse_arguments(ARG "" "TARGET;FILE;SYMBOL;HEADER;NAMESPACE" "" ${ARGN})
  get_filename_component(in ${ARG_FILE} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(name ${in} NAME)
  string(MAKE_C_IDENTIFIER "${ARG_TARGET}_${name}" stem)
  set(out ${CMAKE_BINARY_DIR}/generated/orvo/embedded/${stem}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${in} -DOUT=${out} -DSYMBOL=${ARG_SYMBOL} -DHEADER=${ARG_HEADER}
            -DNAMESPACE=${ARG_NAMESPACE} -P ${ORVO_EMBED_SCRIPT}
    DEPENDS ${in} ${ORVO_EMBED_SCRIPT}
    COMMENT "Embedding ${name}"
    VERBATIM)
  target_sources(${ARG_TARGET} PRIVATE ${out})
endfunction()

# A small program that a library's tests start as a child process, built from SOURCE (relative
# to the folder) and linked with the library; the tests find it through the compile definition
# DEFINE (its path). Nothing happens in a build without that library's tests.
#   orvo_test_program(LIB runtime NAME orvo_blackbox_child SOURCE testhelpers/blackbox_child.cpp
#                     DEFINE ORVO_BLACKBOX_CHILD)
function(orvo_test_program)
  cmake_parse_arguments(ARG "" "LIB;NAME;SOURCE;DEFINE" "" ${ARGN})
  set(tests orvo_${ARG_LIB}_tests)
  if(NOT TARGET ${tests})
    return()
  endif()
  add_executable(${ARG_NAME} ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_SOURCE})
  target_link_libraries(${ARG_NAME} PRIVATE orvo_${ARG_LIB})
  add_dependencies(${tests} ${ARG_NAME})
  target_compile_definitions(${tests} PRIVATE ${ARG_DEFINE}="$<TARGET_FILE:${ARG_NAME}>")
endfunction()

# Fuzz targets. Each outside-input parser has a file <stem>_fuzz.cpp beside it defining
# LLVMFuzzerTestOneInput, and a seed corpus of recorded outputs in testdata/fuzz/<stem>/. In the
# normal build the target orvo_fuzz_<stem> links the deterministic driver of src/testing/fuzzing
# and ctest runs it (test fuzz.<stem>, label "fuzz") over its seeds and ORVO_FUZZ_RUNS changed
# inputs. With ORVO_LIBFUZZER (clang; preset "fuzz") the same files link libFuzzer, with the
# address and undefined-behaviour sanitizers, for long runs; `orvo_fuzz_targets` builds them all.
# Inputs that fail are saved in <build>/fuzz-artifacts.
set(ORVO_FUZZ_RUNS 2000 CACHE STRING "Changed inputs each fuzz target runs under ctest")
option(ORVO_LIBFUZZER "Build the fuzz targets with libFuzzer and sanitizers (clang only)" OFF)
if(ORVO_LIBFUZZER)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ORVO_LIBFUZZER needs clang (for instance -DCMAKE_CXX_COMPILER=clang++-15)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(NOT TARGET orvo_fuzz_targets)
  add_custom_target(orvo_fuzz_targets)
endif()
set(ORVO_FUZZ_MAIN ${PROJECT_SOURCE_DIR}/src/testing/fuzzing/fuzz_main.cpp)

#   orvo_fuzz_target(LIB orvo_diskevents SOURCE /abs/path/storage_smartctl_fuzz.cpp)
# Called by orvo_library for each *_fuzz.cpp; the driver's POSIX signals keep it off Windows.
function(orvo_fuzz_target)
  cmake_parse_arguments(ARG "" "LIB;SOURCE" "" ${ARGN})
  if(WIN32)
    return()
  endif()
  get_filename_component(file ${ARG_SOURCE} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" stem ${file})
  get_filename_component(dir ${ARG_SOURCE} DIRECTORY)
  set(seeds ${dir}/testdata/fuzz/${stem})
  if(NOT IS_DIRECTORY ${seeds})
    message(FATAL_ERROR "${ARG_SOURCE}: its seed corpus ${seeds} is missing")
  endif()
  set(exe orvo_fuzz_${stem})
  set(artifacts ${CMAKE_BINARY_DIR}/fuzz-artifacts)
  file(MAKE_DIRECTORY ${artifacts})
  if(ORVO_LIBFUZZER)
    add_executable(${exe} ${ARG_SOURCE})
    target_link_libraries(${exe} PRIVATE ${ARG_LIB} orvo_fuzzing)
    target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
    # libFuzzer adds what it finds to its first corpus folder: a scratch one, never the seeds.
    set(scratch ${CMAKE_BINARY_DIR}/fuzz-corpus/${stem})
    file(MAKE_DIRECTORY ${scratch})
    add_test(NAME fuzz.${stem} COMMAND ${exe} -runs=${ORVO_FUZZ_RUNS} -seed=1
                                       -artifact_prefix=${artifacts}/ ${scratch} ${seeds})
  else()
    add_executable(${exe} ${ARG_SOURCE} ${ORVO_FUZZ_MAIN})
    target_link_libraries(${exe} PRIVATE ${ARG_LIB} orvo_fuzzing)
    add_test(NAME fuzz.${stem} COMMAND ${exe} --runs ${ORVO_FUZZ_RUNS} --artifacts ${artifacts}
                                       ${seeds})
  endif()
  set_tests_properties(fuzz.${stem} PROPERTIES LABELS fuzz TIMEOUT 300)
  add_dependencies(orvo_fuzz_targets ${exe})
endfunction()
