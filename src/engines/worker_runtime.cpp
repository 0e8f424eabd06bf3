/*
 * Starts worker processes and runs them from the inside. The starting side checks the kind against
 * its table, packs the arguments into one JSON string and puts each status line that comes back on
 * the queue. The started side is the same executable: it checks its command line, takes on the
 * worker role, then runs the entry with a stop test and a sink made from the handles it was given.
 * Until that sink exists a refusal can only go to stderr and the exit code.
 */
#include "engines/worker_runtime.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace orvo::engines {
namespace {

// How long a finishing worker gives its backlog to reach the window.
constexpr std::chrono::milliseconds kExitFlush{2000};

// A worker's side of its status channel.
class PipeSink final : public StatusSink {
 public:
  explicit PipeSink(platform::NativeHandle h) : writer_(h) {}
  // The newline ends the frame, as the other side reads whole lines. A throw, such as a failed
  // allocation, costs this one message.
  void put(const StatusMessage& msg) noexcept override {
    try {
      std::string frame = encode_status_frame(msg);
      frame += '\n';
      writer_.send(frame);
    } catch (...) {
    }
  }
  void flush() noexcept { writer_.flush(kExitFlush); }

 private:
  platform::StatusWriter writer_;
};

int refuse(int code, std::string_view why) {
  std::fprintf(stderr, "worker: %.*s\n", static_cast<int>(why.size()), why.data());
  return code;
}

}  // namespace

WorkerEntry find_worker_kind(WorkerKinds kinds, std::string_view name) {
  const auto it = std::find_if(kinds.begin(), kinds.end(),
                               [name](const WorkerKind& k) { return k.name == name; });
  return it == kinds.end() ? nullptr : it->entry;
}

std::optional<int> dispatch_worker(WorkerKinds kinds, int argc, char** argv,
                                   const JournalFn& journal) {
  ensure_stdio();
  if (!platform::is_worker_invocation(argc, argv)) return std::nullopt;
  std::string err;
  const auto inv = platform::parse_worker_invocation(argc, argv, &err);
  if (!inv) return refuse(kWorkerExitBadCall, err);
  const WorkerEntry entry = find_worker_kind(kinds, inv->kind);
  if (!entry) return refuse(kWorkerExitBadCall, "tipo de worker desconhecido: " + inv->kind);
  // No argument gives an empty array. Valid JSON that is no array, such as {"index": 0}, is
  // refused.
  common::Json args = common::Json::array();
  if (inv->args.size() > 1) return refuse(kWorkerExitBadCall, "argumentos de worker inválidos");
  if (inv->args.size() == 1) {
    auto parsed = common::parse_json(inv->args[0]);
    if (!parsed || !parsed->is_array()) {
      return refuse(kWorkerExitBadCall, "argumentos de worker inválidos");
    }
    args = std::move(*parsed);
  }
  if (!platform::enter_worker(*inv, &err)) return refuse(kWorkerExitCannotRun, err);

  // Declared before the context, whose stop test refers to it for as long as the entry runs.
  const platform::StopFlag stop(inv->stop);
  PipeSink sink(inv->status);
  WorkerContext ctx{[&stop] { return stop.is_set(); }, sink, args, journal};
  int code = 0;
  try {
    entry(ctx);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "worker %s: %s\n", inv->kind.c_str(), e.what());
    code = kWorkerExitFailed;
  } catch (...) {
    code = kWorkerExitFailed;
  }
  // Reached after a caught exception too, so what the entry sent before failing still gets up to
  // two seconds to leave.
  sink.flush();
  return code;
}

std::unique_ptr<platform::WorkerProcess> start_worker(WorkerKinds kinds, std::string_view kind,
                                                      const common::Json& args,
                                                      const platform::StopSignal& stop,
                                                      std::shared_ptr<StatusQueue> queue,
                                                      std::string* error) {
  if (!find_worker_kind(kinds, kind)) {
    if (error) *error = "tipo de worker desconhecido: " + std::string(kind);
    return nullptr;
  }
  platform::WorkerSpec spec;
  spec.kind = std::string(kind);
  // ASCII only, so the argument survives any command-line code page.
  spec.args.push_back(common::dump(args.is_array() ? args : common::Json::array(),
                                   {.indent = -1, .ensure_ascii = true}));
  // A worker runs no threads of its own: the maths libraries must not start a pool either.
  spec.env = {{"OPENBLAS_NUM_THREADS", "1"}, {"OMP_NUM_THREADS", "1"}};
  // The callback holds its own share of the queue, so the caller may drop its pointer while lines
  // still come.
  auto on_line = [q = std::move(queue)](std::string_view line) { q->put_frame(std::string(line)); };
  return platform::WorkerProcess::start(spec, stop, std::move(on_line), error);
}

}  // namespace orvo::engines
