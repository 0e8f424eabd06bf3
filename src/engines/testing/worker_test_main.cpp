// The engines' test binary doubles as a worker executable: started with the worker argument it
// runs that worker (the workbench's kinds and the test kinds), otherwise it runs the tests.
#include <algorithm>
#include <array>

#include "engines/testing/worker_test_kinds.h"
#include "engines/worker_kinds.h"

namespace orvo::engines::testing_support {
namespace {

constexpr std::array<WorkerKind, 7> kTestKinds = {{
    {"test_flood", flood_worker},
    {"test_late_sender", late_sender_worker},
    {"test_idle", idle_worker},
    {"test_parent", parent_worker},
    {"test_ram_spoiled", spoiled_ram_worker},
    {"test_ram_limited", limited_ram_worker},
    {"test_gpu_no_webgpu", gpu_without_webgpu_worker},
}};

constexpr auto kKinds = joined(WORKBENCH_WORKER_KINDS, kTestKinds);

}  // namespace

const WorkerKinds TEST_BINARY_WORKER_KINDS = kKinds;

}  // namespace orvo::engines::testing_support

int main(int argc, char** argv) {
  using namespace orvo::engines::testing_support;
  return run_worker_or_tests(TEST_BINARY_WORKER_KINDS, argc, argv);
}
