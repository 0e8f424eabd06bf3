// Worker processes of a stress run. A worker is this program's own executable started afresh with
// a worker argument; main() hands its arguments to dispatch_worker() before anything else runs,
// and the worker's entry gets the run's stop test and status queue and its positional arguments.
//
// Each worker kind registers itself in its own source file with ORVO_WORKER_KIND(name, entry) and
// makes sure the linker keeps that file by adding, in its module's CMake fragment,
//   target_link_options(orvo_engines INTERFACE "LINKER:--undefined=orvo_worker_kind_<name>")
// so no shared list of kinds is ever edited.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "engines/stress_workers.h"
#include "platform/worker_process.h"

namespace orvo::engines {

// Tells whether the run's stop event is set; never waits.
using StopTest = std::function<bool()>;
// Writes one crash-journal line from a worker process.
using JournalFn = std::function<void(std::string_view)>;

struct WorkerContext {
  StopTest stop;
  StatusSink& queue;
  const common::Json& args;  // the positional arguments after the stop event and the queue
  JournalFn journal;         // empty: no journal
};

using WorkerEntry = void (*)(WorkerContext&);

// Registers a worker kind when constructed (at program start).
class WorkerKind {
 public:
  WorkerKind(const char* name, WorkerEntry entry);
};

// The entry of a registered kind, or nullptr.
WorkerEntry find_worker_kind(std::string_view name);

#define ORVO_WORKER_KIND(name, entry)                                  \
  extern "C" {                                                         \
  ::orvo::engines::WorkerKind orvo_worker_kind_##name{#name, (entry)}; \
  }

// Exit codes of a worker process that could not run its entry.
inline constexpr int kWorkerExitFailed = 1;     // the entry let an exception out
inline constexpr int kWorkerExitBadCall = 2;    // malformed worker command line or unknown kind
inline constexpr int kWorkerExitCannotRun = 3;  // parent gone, or handles unusable

// When argv asks for a worker, runs it and gives the process's exit code; otherwise nullopt (this
// is the window process). Makes sure of the standard streams either way.
std::optional<int> dispatch_worker(int argc, char** argv, const JournalFn& journal = {});

// Starts a worker of `kind` with its positional arguments (a JSON array) on the run's stop signal;
// its messages arrive on `queue`. nullptr with the reason in *error when it cannot be started.
std::unique_ptr<platform::WorkerProcess> start_worker(std::string_view kind,
                                                      const common::Json& args,
                                                      const platform::StopSignal& stop,
                                                      std::shared_ptr<StatusQueue> queue,
                                                      std::string* error = nullptr);

}  // namespace orvo::engines
