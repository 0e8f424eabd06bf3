# The evidence contract: real workers, the benchmark and the watchers' records through the
# accumulator into the verdicts. It starts engines, so it is a test binary of its own; the verdict
# library and its unit tests link no engine.
if(TARGET orvo_verdict_tests)
  add_executable(orvo_evidence_contract_tests
                 ${CMAKE_CURRENT_LIST_DIR}/contract/evidence_contract_test.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/contract/contract_main.cpp
                 ${PROJECT_SOURCE_DIR}/src/engines/testing/spoiled_ram_worker.cpp
                 ${PROJECT_SOURCE_DIR}/src/engines/testing/worker_or_tests.cpp)
  target_link_libraries(orvo_evidence_contract_tests PRIVATE orvo_verdict orvo_engines
                        orvo_diskevents orvo_testing GTest::gtest GTest::gmock)
  target_compile_definitions(orvo_evidence_contract_tests PRIVATE
                             ORVO_TESTDATA="${CMAKE_CURRENT_LIST_DIR}/testdata"
                             ORVO_TEST_FAKES="${PROJECT_SOURCE_DIR}/src/testing/fakes"
                             ORVO_TESTING_DATA="${PROJECT_SOURCE_DIR}/src/testing/testdata"
                             ORVO_BUILD_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(orvo_evidence_contract_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endif()
