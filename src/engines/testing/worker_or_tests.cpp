#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engines/testing/worker_test_kinds.h"

namespace orvo::engines::testing_support {

int run_worker_or_tests(const WorkerKinds& kinds, int argc, char** argv) {
  if (auto code = dispatch_worker(kinds, argc, argv)) return *code;
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}

}  // namespace orvo::engines::testing_support
