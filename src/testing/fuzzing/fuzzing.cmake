# A fuzz target that fails on purpose, so the tests see how the driver reports a failure.
orvo_test_program(LIB fuzzing NAME orvo_fuzz_failing_target SOURCE testhelpers/failing_target.cpp
                  DEFINE ORVO_FUZZ_FAILING_TARGET)
if(TARGET orvo_fuzz_failing_target)
  target_sources(orvo_fuzz_failing_target PRIVATE ${ORVO_FUZZ_MAIN})
endif()
