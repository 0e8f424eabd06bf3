// Test-only: the kinds of worker the engines' test binary runs besides the workbench's, each
// defined beside the tests that start it, and the binary's whole table, which its main
// (testing/worker_test_main.cpp) dispatches on and the tests start workers from.
#pragma once

#include <algorithm>
#include <array>

#include "engines/worker_runtime.h"

namespace orvo::engines::testing_support {

// In worker_runtime_test.cpp.
void flood_worker(WorkerContext& ctx);
void late_sender_worker(WorkerContext& ctx);
void idle_worker(WorkerContext& ctx);
void parent_worker(WorkerContext& ctx);
// In spoiled_ram_worker.cpp: [pattern, word, the worker's own arguments...].
void spoiled_ram_worker(WorkerContext& ctx);
// In memory_worker_test.cpp.
void limited_ram_worker(WorkerContext& ctx);
// In gpu_worker_wgpu_process_test.cpp: the GPU worker with no WebGPU library to load.
void gpu_without_webgpu_worker(WorkerContext& ctx);

// The two tables as one, for a binary's worker kinds.
template <std::size_t A, std::size_t B>
constexpr std::array<WorkerKind, A + B> joined(const std::array<WorkerKind, A>& a,
                                               const std::array<WorkerKind, B>& b) {
  std::array<WorkerKind, A + B> out{};
  std::copy(a.begin(), a.end(), out.begin());
  std::copy(b.begin(), b.end(), out.begin() + A);
  return out;
}

// The workbench's kinds and the test kinds above.
extern const WorkerKinds TEST_BINARY_WORKER_KINDS;

// The main of a test binary that doubles as a worker executable: started with the worker argument
// it runs that worker of `kinds`, otherwise it runs the tests. Defined in worker_or_tests.cpp.
int run_worker_or_tests(const WorkerKinds& kinds, int argc, char** argv);

}  // namespace orvo::engines::testing_support
