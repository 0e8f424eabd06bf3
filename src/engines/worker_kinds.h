// The workbench's worker kinds: the table its executable dispatches the worker argument on, and
// that every other program starting these workers from itself (the engines' test binary, the
// benchmarks) passes too. A new kind is one row here and its entry beside its worker.
#pragma once

#include <array>

#include "engines/cpu_worker.h"
#include "engines/gpu_worker.h"
#include "engines/memory_worker.h"
#include "engines/worker_runtime.h"

namespace orvo::engines {

inline constexpr std::array<WorkerKind, 3> WORKBENCH_WORKER_KINDS = {{
    {kCpuWorkerKind, cpu_worker_entry},
    {kMemoryWorkerKind, memory_worker_entry},
    {kGpuWorkerKind, gpu_worker_entry},
}};

}  // namespace orvo::engines
