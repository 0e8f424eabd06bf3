// Worker processes of a stress run. A worker is this program's own executable started afresh with
// a worker argument; main() hands its arguments and the program's table of worker kinds to
// dispatch_worker() before anything else runs, and the worker's entry gets the run's stop test and
// status queue and its positional arguments. The table is a plain constant of the caller's, so a
// program runs exactly the kinds it lists (engines/worker_kinds.h has the workbench's).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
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

// One kind of worker: the name its worker argument carries and the function the process runs.
struct WorkerKind {
  std::string_view name;
  WorkerEntry entry;
};
using WorkerKinds = std::span<const WorkerKind>;

// The entry of the kind with that name in `kinds`, or nullptr.
WorkerEntry find_worker_kind(WorkerKinds kinds, std::string_view name);

// Exit codes of a worker process that could not run its entry.
inline constexpr int kWorkerExitFailed = 1;     // the entry let an exception out
inline constexpr int kWorkerExitBadCall = 2;    // malformed worker command line or unknown kind
inline constexpr int kWorkerExitCannotRun = 3;  // parent gone, or handles unusable

// When argv asks for a worker of one of `kinds`, runs it and gives the process's exit code;
// otherwise nullopt (this is the window process). Makes sure of the standard streams either way.
std::optional<int> dispatch_worker(WorkerKinds kinds, int argc, char** argv,
                                   const JournalFn& journal = {});

// Starts a worker of `kind` with its positional arguments (a JSON array) on the run's stop signal;
// its messages arrive on `queue`. `kinds` is this program's own table, the one its main()
// dispatches on, since the worker is this executable again. nullptr with the reason in *error when
// it cannot be started.
std::unique_ptr<platform::WorkerProcess> start_worker(WorkerKinds kinds, std::string_view kind,
                                                      const common::Json& args,
                                                      const platform::StopSignal& stop,
                                                      std::shared_ptr<StatusQueue> queue,
                                                      std::string* error = nullptr);

}  // namespace orvo::engines
