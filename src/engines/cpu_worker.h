// The CPU worker: one process per loaded core, running the CPU engine until the run's stop event
// and reporting over the status queue as "CPU <index + 1>". Its failures become one error message;
// nothing escapes the worker.
#pragma once

#include <optional>
#include <string>

#include "common/json.h"
#include "engines/cpu_engine.h"
#include "engines/stress_workers.h"
#include "engines/worker_runtime.h"

namespace orvo::engines {

inline constexpr std::string_view kCpuWorkerKind = "cpu";

// The worker's arguments after the stop event and the queue.
struct CpuWorkerArgs {
  int index = 0;  // worker index from 0
  std::string mode = "stability";
  std::optional<int> matrix_n;
  std::optional<int> fft_n;
};

// The positional arguments start_worker(kCpuWorkerKind, ...) passes, and back; reading is
// tolerant (a missing or mistyped value keeps its default).
common::Json cpu_worker_args(const CpuWorkerArgs& args);
CpuWorkerArgs parse_cpu_worker_args(const common::Json& args);

// The worker's body. `faults` lets tests inject failures into the engine.
void cpu_worker(const StopTest& stop, StatusSink& queue, const CpuWorkerArgs& args,
                const JournalFn& journal = {}, const CpuFaultSeam* faults = nullptr);

// The process entry of the kind (engines/worker_kinds.h): the worker on the context's arguments,
// its matrix library held to the worker's one thread.
void cpu_worker_entry(WorkerContext& ctx);

}  // namespace orvo::engines
