# Lists the cases of the Windows test program (run under Wine) as ctest tests, one per case, each
# named "win32." and its GoogleTest name, into OUT. Run with cmake -P after the program is built:
#   -DRUNNER=<wine-run> -DPREFIX=<wine prefix> -DEXE=<program.exe> -DOUT=<file>
# The build runs this after every build of the program (its sources are not known to the outer
# build, so it is always "built"); starting Wine costs seconds, so a listing newer than the program
# and than this script is kept.
if(EXISTS "${OUT}" AND NOT "${EXE}" IS_NEWER_THAN "${OUT}"
   AND NOT "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${OUT}")
  return()
endif()
execute_process(COMMAND ${RUNNER} ${PREFIX} ${EXE} --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 300)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests under Wine failed (${rc}):\n${listing}${err}")
endif()
string(REPLACE "\r" "" listing "${listing}")
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(body "")
set(count 0)
set(suite "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE " *#.*$" "" line "${line}")
  if(line MATCHES "^([^ ]+)\\.$")
    set(suite "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  ([^ ]+)$" AND suite)
    set(name "${suite}.${CMAKE_MATCH_1}")
    if(name MATCHES "(^|\\.)DISABLED_")
      continue()
    endif()
    string(APPEND body
           "add_test([=[win32.${name}]=] [=[${RUNNER}]=] [=[${PREFIX}]=] [=[${EXE}]=] "
           "[=[--gtest_filter=${name}]=] --gtest_also_run_disabled_tests)\n"
           "set_tests_properties([=[win32.${name}]=] PROPERTIES LABELS win32 TIMEOUT 300 "
           "SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==])\n")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${EXE} lists no test under Wine:\n${listing}${err}")
endif()
file(WRITE ${OUT}.new "${body}")
file(RENAME ${OUT}.new ${OUT})
