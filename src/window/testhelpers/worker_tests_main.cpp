// The window's test binary doubles as a worker executable, so the run tests start the real
// workers: started with the worker argument it runs that workbench worker or the scripted test
// worker, otherwise the tests.
#include "engines/testing/worker_test_kinds.h"
#include "engines/worker_kinds.h"
#include "window/testing/script_worker.h"

namespace orvo::engines::testing_support {

namespace {
constexpr std::array<WorkerKind, 1> WINDOW_TEST_KINDS{
    {{orvo::window::testing::kScriptWorkerKind, &orvo::window::testing::script_worker}}};
constexpr auto ALL_KINDS = joined(WORKBENCH_WORKER_KINDS, WINDOW_TEST_KINDS);
}  // namespace

const WorkerKinds TEST_BINARY_WORKER_KINDS = ALL_KINDS;

}  // namespace orvo::engines::testing_support

int main(int argc, char** argv) {
  using namespace orvo::engines::testing_support;
  orvo::window::testing::keep_worker_command_line(argc, argv);
  return run_worker_or_tests(TEST_BINARY_WORKER_KINDS, argc, argv);
}
