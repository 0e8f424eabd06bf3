// The evidence contract's test binary doubles as a worker executable, like the engines' one:
// started with the worker argument it runs that worker (the workbench's kinds and the RAM worker
// with a spoiled word), otherwise it runs the tests.
#include "engines/testing/worker_test_kinds.h"
#include "engines/worker_kinds.h"

namespace orvo::engines::testing_support {
namespace {

constexpr std::array<WorkerKind, 1> kContractKinds = {{{"test_ram_spoiled", spoiled_ram_worker}}};
constexpr auto kKinds = joined(WORKBENCH_WORKER_KINDS, kContractKinds);

}  // namespace

const WorkerKinds TEST_BINARY_WORKER_KINDS = kKinds;

}  // namespace orvo::engines::testing_support

int main(int argc, char** argv) {
  using namespace orvo::engines::testing_support;
  return run_worker_or_tests(TEST_BINARY_WORKER_KINDS, argc, argv);
}
