// The RAM worker: one process per share of the run's RAM target, running the RAM test on its own
// buffer and reporting over the status queue as "RAM <index + 1>": progress, one error per fault
// as it is found, one summary, then "finalizado". Nothing escapes the worker.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "engines/memory_engine.h"
#include "engines/stress_workers.h"
#include "engines/worker_runtime.h"

namespace orvo::engines {

inline constexpr std::string_view kMemoryWorkerKind = "memory";

// The worker's arguments after the stop event and the queue, in their positional order.
struct MemoryWorkerArgs {
  int index = 0;                // worker index from 0
  std::int64_t allocation = 0;  // the worker's share in bytes
  double bitfade_s = 1.0;
  std::optional<std::vector<std::string>> patterns = std::nullopt;  // none: the default cycle
  std::optional<int> max_passes = std::nullopt;                     // none: until the stop
  bool continue_on_error = false;
  bool imc_stress = false;
  bool pin_pages = true;
};

// The positional arguments start_worker(kMemoryWorkerKind, ...) passes, and back; reading is
// tolerant (a missing or mistyped value keeps its default).
common::Json memory_worker_args(const MemoryWorkerArgs& args);
MemoryWorkerArgs parse_memory_worker_args(const common::Json& args);

// The worker's body. `faults` lets tests inject faults into the engine.
void memory_worker(const StopTest& stop, StatusSink& queue, const MemoryWorkerArgs& args,
                   const JournalFn& journal = {}, const RamFaultSeam* faults = nullptr);

// The process entry of the kind (engines/worker_kinds.h): the worker on the context's arguments,
// its matrix library held to the worker's one thread.
void memory_worker_entry(WorkerContext& ctx);

}  // namespace orvo::engines
