// The window's test binary doubles as a worker executable, so the run tests start the real
// workers: started with the worker argument it runs that workbench worker, otherwise the tests.
#include "engines/testing/worker_test_kinds.h"
#include "engines/worker_kinds.h"

namespace orvo::engines::testing_support {

const WorkerKinds TEST_BINARY_WORKER_KINDS = WORKBENCH_WORKER_KINDS;

}  // namespace orvo::engines::testing_support

int main(int argc, char** argv) {
  using namespace orvo::engines::testing_support;
  return run_worker_or_tests(TEST_BINARY_WORKER_KINDS, argc, argv);
}
