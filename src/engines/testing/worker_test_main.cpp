// The engines' test binary doubles as a worker executable: started with the worker argument it
// runs that worker (the real kinds and the test kinds), otherwise it runs the tests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engines/worker_runtime.h"

int main(int argc, char** argv) {
  if (auto code = orvo::engines::dispatch_worker(argc, argv)) return *code;
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
